#!/bin/bash
# One launcher program under Wine, started from another folder in a fresh
# prefix, with the browser caught: what a double-click hands over.
#
#   caught_hand_off.sh PROGRAM OUTPUT_DIR
#
# Writes into OUTPUT_DIR: status, out and err (the program's), and record
# (what reached the browser, zero bytes shown as "|").
# shellcheck source-path=SCRIPTDIR
set -u
program=$(realpath "$1") output=$(realpath -m "$2")
here=$(cd "$(dirname "$0")" && pwd)

. "$here/../../cmake/wine/private-prefix.sh"
. "$here/browser_catcher.sh"
enter_empty_network "$0" "$@"
mkdir -p "$output"
wine_prefix_enter || exit 1
catch_browser "$wine_prefix_root"
mkdir -p "$wine_prefix_root/elsewhere"
(cd "$wine_prefix_root/elsewhere" && exec wine "$program" >"$output/out" 2>"$output/err" </dev/null)
echo $? >"$output/status"
take_record
printf '%s' "$record" >"$output/record"
