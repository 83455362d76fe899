#!/bin/bash
# Checks a published release against the source it names: rebuilds it from
# its BUILDINFO, compares byte for byte, and names who signed it.
#
# Usage: scripts/verify-release.sh [--anyway] [--signer SHA256] [--ref REF]
#                                  [--keep DIR] [--rebuilt DIR] [--sources FILE]
#                                  [--deadline SECONDS] [--json FILE] DIR
#        scripts/verify-release.sh --help
#
# The release tools are the Python package in release/ (see
# docs/releasing.md, "Checking a release").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/python.sh"
need_python
exec "$python" -I -B "$root/release/main.py" verify "$@"
