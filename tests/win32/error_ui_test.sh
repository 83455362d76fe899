#!/bin/bash
# A failed hand-off under Wine with a virtual X server, where the shell could
# show its own error box:
#   - with standard error redirected (a script, a build job), no box: the
#     line on standard error is the report, and the program ends at once;
#   - with no standard error (as Explorer starts a GUI program; here "wine
#     start /wait /unix"), the shell's box appears. A screenshot of it is
#     kept, then it is dismissed with a key press.
# Every wait is bounded: a box that nobody closes fails the test, never hangs
# it.
#
#   error_ui_test.sh UNOPENABLE_LAUNCHER OUTPUT_DIR
#
# UNOPENABLE_LAUNCHER opens a file: address naming a missing file.
set -u
launcher=$(realpath "$1")
output_dir=$2
here=$(cd "$(dirname "$0")" && pwd)
address='file:C:/launcher-test-missing/read me.html'

. "$here/../../cmake/wine/private-prefix.sh"
. "$here/browser_catcher.sh"
. "$here/../support/checks.sh"
. "$here/../support/virtual_display.sh"
wine_prefix_enter || exit 1

work=$wine_prefix_root/work
mkdir -p "$work/elsewhere" "$output_dir"
# Nothing should reach a browser; if something does, the recorder gets it.
catch_browser "$work"
rm -f "$output_dir/shell_error_box.png"

# A virtual X server on a display that is free, ended with the prefix.
start_virtual_display "$work" 1024x768x24
display_started=$?
trap 'wine_prefix_leave; kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null' EXIT
[ $display_started -eq 0 ] || exit 1
export DISPLAY=$virtual_display
# The prefix was made without a display: its processes end so that the
# next ones start on this one.
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1

# error_box: prints the id of the shell's visible error box, if any.
error_box() { timeout 10 xdotool search --onlyvisible --name '^Error$' 2>/dev/null | head -n 1; }

# start_launcher COMMAND...: runs it under Wine from another directory in the
# background, for at most 90 s; sets pid.
start_launcher() {
    (cd "$work/elsewhere" && exec timeout 90 "$@" >"$work/out" 2>"$work/err" </dev/null) &
    pid=$!
}

# watch_launcher SECONDS: waits until the launcher ends or its error box
# appears, for at most SECONDS; sets box (the box's id, or empty).
watch_launcher() {
    local waited=0
    box=
    while kill -0 "$pid" 2>/dev/null && [ $waited -lt $(($1 * 5)) ]; do
        box=$(error_box)
        [ -z "$box" ] || return
        sleep 0.2
        waited=$((waited + 1))
    done
}

# end_launcher SECONDS: waits at most SECONDS for it to end (then ends it);
# sets status.
end_launcher() {
    local waited=0
    while kill -0 "$pid" 2>/dev/null && [ $waited -lt $(($1 * 5)) ]; do
        sleep 0.2
        waited=$((waited + 1))
    done
    kill "$pid" 2>/dev/null
    wait "$pid"
    status=$?
}

# --- Standard error redirected: no box, the line, status 1.
SECONDS=0
start_launcher wine "$launcher"
watch_launcher 60
if [ -n "$box" ]; then
    fail "standard error redirected: no box appears" "the shell's box appeared"
    timeout 10 xdotool windowfocus "$box" key Return
else
    pass "standard error redirected: no box appears"
fi
end_launcher 10
echo "standard error redirected: ended after $SECONDS s"
expect "standard error redirected: exit status" 1 "$status"
contains "standard error redirected: the line names the address" "$(cat "$work/err")" \
    "could not open \"$address\": the shell could not open it"

# --- No standard error: the shell's own box, dismissed with a key press.
start_launcher wine start /wait /unix "$launcher"
watch_launcher 60
if [ -z "$box" ]; then
    fail "no standard error: the shell's box appears" "no box within 60 s" \
        "standard error: $(cat "$work/err")"
else
    pass "no standard error: the shell's box appears"
    screenshot=$(realpath "$output_dir")/shell_error_box.png
    if timeout 30 import -window root "$screenshot"; then
        echo "screenshot of the shell's box: $screenshot"
        # A box on the black root window: more than a handful of colours.
        colours=$(identify -format '%k' "$screenshot")
        if [ "$colours" -gt 8 ]; then
            pass "no standard error: the screenshot shows the box"
        else
            fail "no standard error: the screenshot shows the box" "$colours colours only"
        fi
    else
        fail "no standard error: a screenshot is taken"
    fi
    timeout 10 xdotool windowfocus "$box" key Return
fi
end_launcher 30
expect "no standard error: the box is gone after a key press" "" "$(error_box)"
expect "no standard error: exit status" 1 "$status"
expect "nothing reached a browser" "" "$(cat "$LAUNCHER_BROWSER_RECORD" 2>/dev/null)"

checks_done
