#!/bin/bash
# The launcher's failure as a real desktop notification: the launcher, its
# standard error on /dev/null and no opener on its PATH, runs the real
# notify-send on a private D-Bus session bus. Without a notification server
# notify-send makes no Notify call; with one (dunst, on a virtual X server)
# dbus-monitor catches the call carrying the sentence, and a screenshot of
# the screen is kept in OUTPUT_DIR.
# Usage: notification_test.sh LAUNCHER ADDRESS PRODUCT_NAME OUTPUT_DIR
set -euo pipefail
# shellcheck source=tests/support/checks.sh
. "$(cd "$(dirname "$0")" && pwd)/../support/checks.sh"
# shellcheck source=tests/support/virtual_display.sh
. "$(cd "$(dirname "$0")" && pwd)/../support/virtual_display.sh"

inside=false
if [ "${1:-}" = --inside ]; then
    inside=true
    shift
fi
launcher=$1 address=$2 product=$3 output=$4
sentence="could not open \"$address\": xdg-open was not found; BROWSER is not set; gio was not found; x-www-browser was not found"

monitor_ready() { grep -q NameLost "$1"; }
server_present() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null |
        grep -q 'boolean true'
}

# screen_shows_something DISPLAY PNG: takes the screen into PNG; holds when
# it is not all one colour.
screen_shows_something() {
    import -display "$1" -window root "$2" &&
        [ "$(convert "$2" -format '%[fx:standard_deviation>0]' info:)" = 1 ]
}

pids=()
end_started() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}

# Starts dbus-monitor on the Notifications interface, writing to FILE.
start_monitor() {
    dbus-monitor --session "interface='org.freedesktop.Notifications'" >"$1" 2>&1 &
    pids+=($!)
    wait_for 10 monitor_ready "$1" || fail "dbus-monitor is listening"
}

# The launcher as a file manager starts it: standard error to /dev/null; a
# PATH that holds notify-send and nothing else.
run_launcher() {
    local status=0
    timeout 30 env -u BROWSER -u DISPLAY -u WAYLAND_DISPLAY PATH="$work/bin" HOME="$work/home" \
        "$launcher" 2>/dev/null </dev/null >/dev/null || status=$?
    echo "$status"
}

inside_the_bus() {
    trap end_started EXIT

    # No server: notify-send asks for the server's information and gives up.
    start_monitor "$work/no-server.log"
    expect "the launcher fails with status 1 (no server)" 1 "$(run_launcher)"
    wait_for 10 grep -q "member=GetServerInformation" "$work/no-server.log" || true
    end_started
    contains "notify-send asked for a server" "$(cat "$work/no-server.log")" \
        "member=GetServerInformation"
    expect "no Notify call without a server" 0 "$(grep -c 'member=Notify$' "$work/no-server.log" || true)"

    # A server, drawing on a virtual X server of its own.
    start_virtual_display "$work" 1024x768x24 || fail "Xvfb gave its display"
    pids+=("$xvfb_pid")
    local display=${virtual_display:-}
    DISPLAY=$display XDG_CONFIG_HOME="$work/config" HOME="$work/home" dunst >"$work/dunst.log" 2>&1 &
    pids+=($!)
    wait_for 10 server_present || fail "dunst serves notifications" "$(cat "$work/dunst.log")"
    start_monitor "$work/server.log"

    expect "the launcher fails with status 1" 1 "$(run_launcher)"
    wait_for 10 grep -qF "string \"$sentence\"" "$work/server.log" || true
    local call
    call=$(sed -n '/member=Notify$/,/^method\|^signal/p' "$work/server.log")
    contains "a Notify call" "$call" "member=Notify"
    contains "its app name is the product name" "$call" "string \"$product\""
    contains "it carries the sentence" "$call" "string \"$sentence\""
    contains "it is critical" "$call" "variant             byte 2"
    grep -F "string \"$sentence\"" "$work/server.log" | sed 's/^ */dbus-monitor: /' || true

    # dunst draws in its own time: the screen is taken until it shows
    # something.
    local spread=0
    wait_for 10 screen_shows_something "$display" "$output/notification.png" && spread=1
    echo "screenshot: $output/notification.png"
    expect "the screen shows something" 1 "$spread"
    cp "$work/server.log" "$output/dbus-monitor.log"
    end_started
    checks_done
}

if $inside; then
    work=$5
    inside_the_bus
    exit
fi

for tool in notify-send dunst dbus-run-session dbus-monitor dbus-send Xvfb import convert; do
    command -v "$tool" >/dev/null || {
        echo "not ok - $tool is missing (scripts/install-deps.sh installs it)"
        exit 1
    }
done
rm -rf "$output"
mkdir -p "$output"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/home" "$work/config"
ln -s "$(command -v notify-send)" "$work/bin/notify-send"
# A session bus with nothing to start on demand: only what this test runs.
cat >"$work/session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$work</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-run-session --config-file="$work/session.conf" -- \
    bash "$0" --inside "$launcher" "$address" "$product" "$output" "$work"
