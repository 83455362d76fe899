# shellcheck shell=bash disable=SC2034 # sets variables for the script that sources it
# A virtual X server for the shell tests, sourced after checks.sh.

# start_virtual_display DIR GEOMETRY: starts Xvfb with a screen of GEOMETRY
# (1024x768x24) on whichever display number is free, its log in
# DIR/xvfb.log; sets xvfb_pid and virtual_display (":N"). Fails, showing the
# log, when it gives no display within 10 s. The caller ends it.
# -noreset: by default the server resets when its last client leaves, and
# drops a client that connects just then ("cannot open display"), as a
# browser starting while the one before it is still going away does.
start_virtual_display() {
    Xvfb -displayfd 3 -screen 0 "$2" -nolisten tcp -noreset 3>"$1/display" >"$1/xvfb.log" 2>&1 &
    xvfb_pid=$!
    if ! wait_for 10 test -s "$1/display"; then
        echo "Xvfb gave no display within 10 s:" >&2
        cat "$1/xvfb.log" >&2
        return 1
    fi
    virtual_display=":$(head -n 1 "$1/display")"
}
