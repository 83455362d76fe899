#!/bin/bash
# CMAKE_CROSSCOMPILING_EMULATOR for the Windows build: runs one Windows
# program under Wine in a private prefix of its own, created for this run and
# removed after it, and exits with the program's status.
#   emulator.sh program.exe [arguments...]
set -u
. "$(dirname "${BASH_SOURCE[0]}")/private-prefix.sh"
wine_prefix_enter || exit 1
wine "$@"
