#!/bin/bash
# A check of the fixture's unsigned release whose package source is on the
# path: a server on 127.0.0.1 (path_server.py) stands between the check and
# this machine's Debian mirror, and changes what it passes on. Each check
# has a cache of its own, so that the source is asked, and a deadline of
# DEADLINE seconds. A forged index and a redirect to ftp:// end in "cannot
# verify", naming the source and what failed, within seconds, never "not
# verified"; an InRelease sent a byte at a time ends at the deadline, said
# as such. Nothing of any runs on or is left on disk, nothing is built, and
# the cache's lock is free at once.
#
#   source_test.sh FIXTURE SOURCE_DIR
set -u
fixture=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/checks.sh"
logs=$fixture/logs
python=/usr/bin/python3
[ -x "$python" ] || python=python3
deadline=40
if [ ! -f "$fixture/unsigned/SHA256SUMS" ]; then
    fail "the fixture's unsigned release" "$(tail -5 "$logs/unsigned.log")"
    checks_done
    exit
fi
mapfile -t uris < <(sed -n 's/^URIs: //p' "$fixture/sources")
if [ ${#uris[@]} -eq 0 ]; then
    echo "source_test.sh: skipped: this machine names no Debian mirror to stand between"
    exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-source-test.XXXXXXXX")
server=
trap '[ -z "$server" ] || kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY no_proxy NO_PROXY
# A checkout of its own: the checks' work trees stay out of the fixture's,
# which the tests beside this one count.
git clone -q --shared "$fixture/source" "$work/source" 2>"$logs/source-clone.log" ||
    { fail "a clone of the fixture's checkout" "$(cat "$logs/source-clone.log")"; checks_done; exit; }

for mode in forge ftp drip; do
    # The fixture's sources, each through the server.
    pairs=() n=0
    cp "$fixture/sources" "$work/sources.$mode"
    rm -f "$work/port"
    for uri in "${uris[@]}"; do
        n=$((n + 1))
        pairs+=("s$n=$uri")
    done
    "$python" "$here/path_server.py" "$mode" "$work/port" "${pairs[@]}" &
    server=$!
    port_written() { [ -s "$work/port" ]; }
    wait_for 10 port_written || { fail "$mode: the server on the path starts"; continue; }
    n=0
    for uri in "${uris[@]}"; do
        n=$((n + 1))
        sed -i "s#^URIs: $uri\$#URIs: http://127.0.0.1:$(cat "$work/port")/s$n#" "$work/sources.$mode"
    done
    mkdir -p "$work/$mode-cache" "$work/$mode-tmp"
    start=$SECONDS
    (cd "$work/source" && XDG_CACHE_HOME="$work/$mode-cache" TMPDIR="$work/$mode-tmp" exec "$python" -I -B release/main.py verify \
        --deadline $deadline --sources "$work/sources.$mode" "$fixture/unsigned") >"$logs/source-$mode.log" 2>&1
    status=$?
    took=$((SECONDS - start))
    output=$(cat "$logs/source-$mode.log")
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    server=
    echo "$mode: $took s"
    sed 's/^/    /' <<<"$output"
    expect "$mode: cannot verify, status 2" 2 "$status"
    verdict=$(sed -n '/^\(verified\|not verified\|cannot verify\)/,$p' <<<"$output")
    case $mode in
    forge) contains "$mode: the index that does not match is named" "$verdict" \
        "an index it serves does not match the hash its signed InRelease gives for it" ;;
    ftp) contains "$mode: the source that cannot be fetched is named" "$verdict" \
        "the package source http://127.0.0.1:" ;;
    drip) contains "$mode: the deadline is said" "$verdict" "did not end within" ;;
    esac
    [ $took -le $((deadline + 15)) ] && pass "$mode: within the deadline" ||
        fail "$mode: within the deadline" "took $took s, the deadline is $deadline s"
    expect "$mode: nothing was built" "" "$(grep -F 'Building the programs' <<<"$output")"
    expect "$mode: nothing of the check runs on" "" \
        "$(pgrep -af -- "$work/$mode-cache|apt-get update|mmdebstrap" | grep -F "$work" || true)"
    expect "$mode: nothing of the check is left on disk" "" "$(ls -A "$work/$mode-tmp")"
    expect "$mode: no work tree of the check is left registered" 1 "$(git -C "$work/source" worktree list | wc -l)"
    if flock --nonblock "$work/$mode-cache/launcher-release/roots/.lock" true 2>/dev/null ||
        [ ! -e "$work/$mode-cache/launcher-release/roots/.lock" ]; then
        pass "$mode: the cache's lock is free"
    else
        fail "$mode: the cache's lock is free"
    fi
done
checks_done
