#!/bin/bash
# Launcher programs under Wine, started from the Unix side as a user's
# double-click would start them from Explorer, with the browser caught:
# Wine hands web and file addresses to winebrowser, which passes them to the
# host's xdg-open, which runs $BROWSER (record_browser.sh here).
#
#   end_to_end.sh LAUNCHER RELATIVE_LAUNCHER PROBE SHIPPED_ADDRESS_FILE
#
# LAUNCHER opens the address held in SHIPPED_ADDRESS_FILE; RELATIVE_LAUNCHER opens "docs/read me.pdf"
# (a type that Wine hands to winebrowser); PROBE is win32_probe.exe.
set -u
launcher=$(realpath "$1") relative_launcher=$(realpath "$2") probe=$(realpath "$3")
shipped_address=$(cat "$4")
here=$(cd "$(dirname "$0")" && pwd)

. "$here/../../cmake/wine/private-prefix.sh"
. "$here/browser_catcher.sh"
enter_empty_network "$0" "$@"
wine_prefix_enter || exit 1

work=$wine_prefix_root/work
mkdir -p "$work/elsewhere"
catch_browser "$work"

. "$here/../support/checks.sh"

# Bytes with line ends visible: show TEXT, or show_file FILE.
show() { printf '%s' "$1" | od -An -c | tr -s ' ' | tr -d '\n'; }
show_file() { od -An -c <"$1" | tr -s ' ' | tr -d '\n'; }

# run_program PROGRAM [ARGS...]: runs it under Wine from another directory;
# sets status, out and err.
run_program() {
    (cd "$work/elsewhere" && exec wine "$@" >"$work/out" 2>"$work/err" </dev/null)
    status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

# --- The shipped launcher, from another directory, with or without arguments.
for arguments in "" "--help|two words|http://other.example/"; do
    IFS='|' read -r -a argv <<<"$arguments"
    run_program "$launcher" ${argv[@]+"${argv[@]}"}
    take_record
    label="shipped launcher (${#argv[@]} arguments)"
    expect "$label: exit status" 0 "$status"
    expect "$label: standard output" "" "$out"
    expect "$label: standard error" "" "$err"
    expect "$label: the browser gets exactly the shipped address" "$shipped_address|" "$record"
done

# --- A relative address resolves against the program's own directory.
app=$work/app
mkdir -p "$app"
cp "$relative_launcher" "$app/launcher.exe"
run_program "$app/launcher.exe"
take_record
expect "relative address, nothing there: exit status" 0 "$status"
# "http:" and the address as given, with the space escaped on the way (by
# Wine's browser bridge).
expect "relative address, nothing there: taken for a web address" "http:docs/read%20me.pdf|" \
    "$record"

mkdir -p "$app/docs"
echo "%PDF-1.0" >"$app/docs/read me.pdf"
run_program "$app/launcher.exe"
take_record
expect "relative address, present: exit status" 0 "$status"
expect "relative address, present: the file beside the program opens" \
    "file://$app/docs/read%20me.pdf|" "$record"

# --- A program in the root of a drive: ApplicationDir "X:/", against which
# the relative address resolves.
xroot=$work/xroot
mkdir -p "$xroot/docs"
ln -s "$xroot" "$WINEPREFIX/dosdevices/x:"
cp "$relative_launcher" "$xroot/launcher.exe"
echo "%PDF-1.0" >"$xroot/docs/read me.pdf"
run_program 'X:\launcher.exe'
take_record
expect "program in a drive root: exit status" 0 "$status"
# Wine names the file through the drive's link in the prefix.
case "$record" in
"file://$WINEPREFIX/dosdevices/x:/docs/read%20me.pdf|" | "file://$xroot/docs/read%20me.pdf|")
    pass "program in a drive root: the file in X:/docs opens" ;;
*)
    fail "program in a drive root: the file in X:/docs opens" \
        "expected: file://$WINEPREFIX/dosdevices/x:/docs/read%20me.pdf|" "actual:   $record" ;;
esac

# --- Crash reporting as the Unix side sees it: status -1 arrives as 255.
run_program "$probe" access-violation
expect "access violation: exit status" 255 "$status"
expect "access violation: standard error" "Unhandled Memory Exception Error" "$err"
run_program "$probe" signal 15
expect "signal 15: exit status" 255 "$status"
# The line ends as the C runtime's text mode ends lines ("\r\n"), and no
# exit handler runs after it.
expect "signal 15: standard output" "$(show $'signal!:15\r\n')" "$(show_file "$work/out")"
expect "signal 15: standard error" "Received Signal" "$err"

checks_done
