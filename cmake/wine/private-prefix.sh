# A private, temporary Wine prefix for one test run. Source this file, then
# call wine_prefix_enter: it creates a fresh prefix under the temporary
# directory, exports WINEPREFIX and the settings below, and removes the prefix
# (after ending its wineserver) when the shell exits. The user's own prefix
# (~/.wine) and home directory are never touched.
#
#   WINEDEBUG=-all                 no debug channels, no wine32 hint
#   WINEARCH=win64                 64-bit prefix only
#   WINEDLLOVERRIDES               no Mono or Gecko installer, no menu
#                                  entries written under the user's home
#   HOME                           a directory inside the temporary area,
#                                  for whatever Wine would put there
#   DISPLAY, WAYLAND_DISPLAY       unset: no window, no message box waits
#                                  for a click

wine_prefix_leave() {
    local status=$?
    if [ -n "${wine_prefix_root:-}" ] && [ -d "$wine_prefix_root" ]; then
        # End every process of this prefix, then wait for the server to go,
        # so that nothing writes into the prefix while it is removed.
        wineserver -k >/dev/null 2>&1 || true
        wineserver -w >/dev/null 2>&1 || true
        rm -rf "$wine_prefix_root"
    fi
    wine_prefix_root=
    return $status
}

wine_prefix_enter() {
    wine_prefix_root=$(mktemp -d "${TMPDIR:-/tmp}/launcher-wine.XXXXXXXX")
    trap wine_prefix_leave EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    mkdir -p "$wine_prefix_root/home"
    export WINEPREFIX="$wine_prefix_root/prefix"
    export WINEDEBUG=-all
    export WINEARCH=win64
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    export HOME="$wine_prefix_root/home"
    unset DISPLAY WAYLAND_DISPLAY
    # Created on first use, quietly: Wine announces a new prefix on standard
    # error, which must not mix with what the program under test writes.
    if ! wine wineboot.exe --init >"$wine_prefix_root/init.log" 2>&1; then
        echo "could not create a Wine prefix:" >&2
        cat "$wine_prefix_root/init.log" >&2
        return 1
    fi
}
