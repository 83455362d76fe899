#!/bin/bash
# A failed hand-off under Wine with a virtual X server, where the shell could
# show its own error box:
#   - with a standard error someone reads, no box: the line written there is
#     the report, and the program ends at once. Standard error redirected to
#     a file (a script, a build job), on a pipe a parent reads, and on the
#     parent's console (under a terminal; "script" gives it one);
#   - with no standard error (as Explorer starts a GUI program; here "wine
#     start /wait /unix"), with every standard handle on NUL (as Python's
#     DEVNULL and Node's 'ignore' start it), or on a pipe whose reader has
#     gone, the shell's box appears. A screenshot of it is kept, then it is
#     dismissed with a key press.
# In every case the status is 1. Every wait is bounded: a box that nobody
# closes fails the test, never hangs it.
#
#   error_ui_test.sh UNOPENABLE_LAUNCHER STDIO_PARENT OUTPUT_DIR
#
# UNOPENABLE_LAUNCHER opens a file: address naming a missing file;
# STDIO_PARENT is stdio_parent.exe.
set -u
launcher=$(realpath "$1") parent=$(realpath "$2")
output_dir=$3
here=$(cd "$(dirname "$0")" && pwd)
address='file:C:/launcher-test-missing/read me.html'
line_start="could not open \"$address\": the shell could not open it"

. "$here/../../cmake/wine/private-prefix.sh"
. "$here/browser_catcher.sh"
enter_empty_network "$0" "$@"
. "$here/../support/checks.sh"
. "$here/../support/virtual_display.sh"
wine_prefix_enter || exit 1

work=$wine_prefix_root/work
mkdir -p "$work/elsewhere" "$output_dir"
# Nothing should reach a browser; if something does, the recorder gets it.
catch_browser "$work"
rm -f "$output_dir"/*.png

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

# expect_no_box LABEL: the started launcher ends without a box; sets status.
expect_no_box() {
    SECONDS=0
    watch_launcher 60
    if [ -n "$box" ]; then
        fail "$1: no box appears" "the shell's box appeared"
        timeout 10 xdotool windowfocus "$box" key Return
    else
        pass "$1: no box appears"
    fi
    end_launcher 10
    echo "$1: ended after $SECONDS s"
}

# expect_box LABEL SCREENSHOT: the started launcher shows the shell's box,
# kept in OUTPUT_DIR/SCREENSHOT, then dismissed; sets status.
expect_box() {
    watch_launcher 60
    if [ -z "$box" ]; then
        fail "$1: the shell's box appears" "no box within 60 s" \
            "standard error: $(cat "$work/err")"
    else
        pass "$1: the shell's box appears"
        local screenshot
        screenshot=$(realpath "$output_dir")/$2
        if timeout 30 import -window root "$screenshot"; then
            echo "screenshot of the shell's box: $screenshot"
            # A box on the black root window: more than a handful of colours.
            local colours
            colours=$(identify -format '%k' "$screenshot")
            if [ "$colours" -gt 8 ]; then
                pass "$1: the screenshot shows the box"
            else
                fail "$1: the screenshot shows the box" "$colours colours only"
            fi
        else
            fail "$1: a screenshot is taken"
        fi
        timeout 10 xdotool windowfocus "$box" key Return
    fi
    end_launcher 30
    expect "$1: the box is gone after a key press" "" "$(error_box)"
}

# --- Standard error someone reads: no box, the line, status 1.
start_launcher wine "$launcher"
expect_no_box "standard error redirected to a file"
expect "standard error redirected to a file: exit status" 1 "$status"
contains "standard error redirected to a file: the line names the address" \
    "$(cat "$work/err")" "$line_start"

start_launcher wine "$parent" pipe "$launcher"
expect_no_box "standard error on a parent's pipe"
expect "standard error on a parent's pipe: exit status" 1 "$status"
contains "standard error on a parent's pipe: the line arrives" "$(cat "$work/out")" "$line_start"

# The console draws the line with cursor moves and wraps it at 80 columns:
# the moves become spaces and the wrapped lines are joined again.
start_launcher script -qec "wine '$parent' console '$launcher'" "$work/console"
expect_no_box "standard error on a parent's console"
expect "standard error on a parent's console: exit status" 1 "$status"
contains "standard error on a parent's console: the line arrives" \
    "$(sed -E 's/\x1b\[1C/ /g; s/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console" | tr -d '\r\n')" \
    "$line_start"

# --- No standard error, or nobody behind it: the shell's own box,
# dismissed with a key press, and status 1.
start_launcher wine start /wait /unix "$launcher"
expect_box "no standard error" shell_error_box.png
expect "no standard error: exit status" 1 "$status"

start_launcher wine "$parent" nul "$launcher"
expect_box "standard handles on NUL" shell_error_box_nul.png
expect "standard handles on NUL: exit status" 1 "$status"

# A pipe looks read when the shell is asked; the line then cannot be written
# to it, and the shell is asked again, this time for its box.
start_launcher wine "$parent" gone "$launcher"
expect_box "standard error on a pipe whose reader has gone" shell_error_box_pipe_gone.png
expect "standard error on a pipe whose reader has gone: exit status" 1 "$status"

expect "nothing reached a browser" "" "$(cat "$LAUNCHER_BROWSER_RECORD" 2>/dev/null)"

checks_done
