#!/bin/bash
# Builds what a deployer publishes and writes it to dist/: the Windows
# program in a ZIP (signed when the signing settings are given), the native
# one in a tar.gz, BUILDINFO (how they were built) and SHA256SUMS.
#
# Usage: scripts/release.sh [--force] [--dist DIR] [--sources FILE | --on-host] [--deadline SECONDS]
#                           [-DSETTING=VALUE ...]
#        scripts/release.sh --signed PROGRAM [--dist DIR] [--sources FILE]
#        scripts/release.sh --help
#
# The release tools are the Python package in release/ (see
# docs/releasing.md, "Making a release"); this installs what they need and
# starts them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/python.sh"
# The tools read the arguments before anything is installed: --help is
# answered, and a wrong argument refused, on a machine left as it was.
# (Without Python there is nothing to read them with until it is installed.)
if [ -n "$python" ]; then
    help=$("$python" -I -B "$root/release/main.py" arguments release "$@") || exit
    [ -z "$help" ] || { printf '%s\n' "$help"; exit 0; }
fi
# Built in a Debian root, the programs need no compiler here; built on
# this machine (--on-host), its own.
deps=release
for argument in "$@"; do [ "$argument" != --on-host ] || deps=release-host; done
# The signing PIN is for the signers alone: nothing installing packages sees it.
env -u LAUNCHER_SIGN_PASSWORD bash "$root/scripts/install-deps.sh" "$deps"
. "$root/scripts/python.sh"
need_python
exec "$python" -I -B "$root/release/main.py" release "$@"
