# shellcheck shell=bash
# Sourced by the tests that run something which may start a browser: a
# program under Wine hands web addresses to winebrowser and on to the host's
# xdg-open, and a fault anywhere in that chain could reach the machine's real
# browser, which contacts public hosts on its own. Such tests run inside an
# empty network namespace, holding only the loopback interface (up), so that
# whatever they start can reach nothing beyond this machine's loopback.
#
#   enter_empty_network "$0" "$@"   the sourcing script starts again inside
#                                   a new one, unless it runs in one already
#   only_loopback                   status 0 in such a namespace

only_loopback() {
    local links
    links=$(ip -o link show 2>/dev/null) || return 1
    ! grep -qv '^[0-9]*: lo:' <<<"$links"
}

enter_empty_network() {
    if only_loopback; then
        # Already up where the caller's namespace brought it up (and then
        # possibly not ours to change).
        ip -o link show lo | grep -q '[<,]UP[,>]' || ip link set lo up || {
            echo "$1: could not bring up the loopback interface of its network namespace" >&2
            exit 1
        }
        return 0
    fi
    if [ -n "${LAUNCHER_EMPTY_NETWORK:-}" ]; then
        echo "$1: the network namespace made for it still shows other interfaces than the" \
            "loopback one, or ip (iproute2) cannot list them: $(ip -o link show 2>&1 | head -3)" >&2
        exit 1
    fi
    local namespace=(unshare --net)
    [ "$(id -u)" -eq 0 ] || namespace=(unshare --map-root-user --net)
    local said
    if ! said=$("${namespace[@]}" true 2>&1); then
        echo "$1: cannot make an empty network namespace to run in (${namespace[*]}: $said);" \
            "as a normal user this needs user namespaces" >&2
        exit 1
    fi
    # exec: the test's runner (CTest, timeout) keeps the process it started.
    LAUNCHER_EMPTY_NETWORK=1 exec "${namespace[@]}" bash "$@"
}
