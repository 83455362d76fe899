#!/bin/bash
# Cross-builds the Windows launcher.exe and its tests with mingw-w64 and runs
# the tests under Wine, each test program in a private Wine prefix of its own
# (created for the run, removed after; the user's ~/.wine is never used).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
start=$(date +%s)
cmake --workflow --preset windows --fresh
echo "Windows build and tests under Wine: $(($(date +%s) - start)) s"
