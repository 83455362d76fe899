#!/bin/bash
# Cross-builds the Windows launcher.exe and its tests with mingw-w64 and runs
# the tests under Wine, each test program in a private Wine prefix of its own
# (created for the run, removed after; the user's ~/.wine is never used).
set -euo pipefail
. "$(dirname "$0")/arguments.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."
# Wine names non-ASCII folders only in a UTF-8 locale; C.UTF-8 is always
# there on Debian.
export LC_ALL=C.UTF-8
bash scripts/install-deps.sh test
start=$(date +%s)
cmake --workflow --preset windows --fresh
echo "Windows build and tests under Wine: $(($(date +%s) - start)) s"
