# Catching the browser behind Wine, sourced by the tests: Wine hands web and
# file addresses to winebrowser, which passes them to the host's xdg-open,
# which runs $BROWSER (record_browser.sh here). The tests that catch it run
# in an empty network namespace (enter_empty_network, first thing), so that
# a real browser started by a fault in that chain reaches nothing.
browser_catcher_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../support/empty_network.sh
. "$browser_catcher_dir/../support/empty_network.sh"

# catch_browser DIR: from now on the browser records into DIR/record.
catch_browser() {
    if ! only_loopback; then
        echo "catch_browser: not in an empty network namespace: call enter_empty_network" \
            "\"\$0\" \"\$@\" before anything else" >&2
        exit 1
    fi
    export BROWSER="$browser_catcher_dir/record_browser.sh"
    export LAUNCHER_BROWSER_RECORD="$1/record"
    # xdg-open tries run-mailcap for files before BROWSER when it is
    # installed; this one declines, so that the record is the same on every
    # machine.
    mkdir -p "$1/bin"
    printf '#!/bin/sh\nexit 1\n' >"$1/bin/run-mailcap"
    chmod +x "$1/bin/run-mailcap"
    # Should the recorder ever fail, winebrowser falls back to browsers of
    # its own by name, and xdg-open to x-www-browser: these decline too, so
    # that no real browser starts outside a network namespace.
    local name
    for name in firefox firefox-esr konqueror mozilla opera dillo x-www-browser; do
        ln -sf run-mailcap "$1/bin/$name"
    done
    export PATH="$1/bin:$PATH"
    # No desktop: xdg-open's generic branch, which honours BROWSER.
    unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
    # With a display that branch first asks for the handler registered for
    # the address's type or scheme (the machine's real browser): none is
    # registered in these empty directories.
    mkdir -p "$1/xdg"
    export XDG_DATA_HOME="$1/xdg" XDG_CONFIG_HOME="$1/xdg" XDG_DATA_DIRS="$1/xdg" \
        XDG_CONFIG_DIRS="$1/xdg"
}

# take_record: sets `record` to the browser's record (zero bytes shown as
# "|") once it appears, within 30 s, and removes it for the next run.
take_record() {
    local waited=0
    while [ ! -e "$LAUNCHER_BROWSER_RECORD" ] && [ $waited -lt 300 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    if [ -e "$LAUNCHER_BROWSER_RECORD" ]; then
        record=$(tr '\0' '|' <"$LAUNCHER_BROWSER_RECORD")
        rm -f "$LAUNCHER_BROWSER_RECORD"
    else
        record="(no record after 30 s)"
    fi
}
