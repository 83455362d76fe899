#!/bin/bash
# CMAKE_CROSSCOMPILING_EMULATOR for the Windows build: runs one Windows
# program under Wine in a private prefix of its own, created for this run and
# removed after it, and exits with the program's status. The tests' programs
# hand addresses to the shell, and Wine passes web addresses on to the host's
# browser: they run in an empty network namespace, where no browser reaches
# anything.
#   emulator.sh program.exe [arguments...]
set -u
here=$(dirname "${BASH_SOURCE[0]}")
. "$here/../../tests/support/empty_network.sh"
enter_empty_network "$0" "$@"
. "$here/private-prefix.sh"
wine_prefix_enter || exit 1
wine "$@"
