#!/bin/bash
# A release checked and made again from another Linux: a Debian 13 root
# (mmdebstrap) holding Python with asn1crypto and cryptography, git and
# mmdebstrap, and no compiler, entered with the network, its APT sources
# this machine's Debian mirrors for trixie:
# - verify-release.sh there, with a cache of its own and no --sources,
#   makes the recorded Debian 12 root again from that root's own
#   configured sources (they still carry the recorded versions), rebuilds
#   in it and verifies the fixture's unsigned release;
# - release.sh there, sharing this machine's cache of roots, gives the
#   fixture's SHA256SUMS byte for byte.
# (The host build, a version the source lacks and a check whose root is
# cached are release_test.sh's.)
#
#   root_test.sh FIXTURE SOURCE_DIR
set -u
fixture=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/checks.sh"
finish() {
    checks_done
    exit
}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
logs=$fixture/logs
cache=${XDG_CACHE_HOME:-$HOME/.cache}
if [ ! -f "$fixture/unsigned/SHA256SUMS" ]; then
    fail "the fixture's unsigned release" "$(tail -5 "$logs/unsigned.log")"
    finish
fi

# A clone of the fixture's checkout that holds its objects itself: the
# fixture's shares them with the repository under test, out of the root's
# sight.
source=$fixture/debian13-source
rm -rf "$source"
git clone -q --no-local "$fixture/source" "$source" 2>"$logs/debian13-clone.log" ||
    { fail "a clone of the fixture's checkout" "$(cat "$logs/debian13-clone.log")"; finish; }

# --- The Debian 13 root, made once a run: this machine's Debian mirrors
# for trixie.
trixie=$fixture/debian13
start=$(date +%s)
"$python" -I -c 'import sys; sys.path.insert(0, sys.argv[1])
from release import root
print(root.sources_text(root.host_sources("trixie") or []), end="")' "$source" >"$fixture/trixie.sources"
mode=root
[ "$(id -u)" -eq 0 ] || mode=unshare
if ! mmdebstrap --mode=$mode --variant=apt --skip=cleanup/apt/lists \
    --include=python3,python3-asn1crypto,python3-cryptography,git,mmdebstrap,ca-certificates,util-linux,mount,uidmap,tar \
    trixie "$fixture/debian13.tar" "$fixture/trixie.sources" >"$logs/debian13.log" 2>&1; then
    fail "mmdebstrap makes a Debian 13 root" "$(tail -20 "$logs/debian13.log")"
    finish
fi
mkdir -p "$trixie"
tar -x -f "$fixture/debian13.tar" -C "$trixie" --exclude='./dev/*' && rm -f "$fixture/debian13.tar"
pass "mmdebstrap makes a Debian 13 root ($(($(date +%s) - start)) s, $(du -sm "$trixie" | cut -f1) MiB)"
expect "the Debian 13 root has no compiler, no CMake" "" \
    "$(cd "$trixie/usr/bin" && ls gcc g++ cc c++ cmake x86_64-w64-mingw32-g++ 2>/dev/null)"
echo "    Debian $(cat "$trixie/etc/debian_version"), Python $(sed -n 's/^Version: //p' \
    "$trixie/var/lib/dpkg/status" | head -0)$(chroot "$trixie" python3 --version 2>&1 | cut -d' ' -f2)," \
    "mmdebstrap $(chroot "$trixie" mmdebstrap --version 2>&1 | cut -d' ' -f2)"

# in_trixie LOG COMMAND...: COMMAND inside the Debian 13 root, as its own
# system (its /dev, /proc, /sys, the network), with the fixture and the
# cache at the same paths as here; its status.
in_trixie() {
    local log=$1
    shift
    local namespace=(unshare --mount --pid --fork --kill-child)
    [ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user "${namespace[@]:1}")
    mkdir -p "$cache"
    "${namespace[@]}" "$python" -I -B "$source/release/sandbox.py" "$trixie" --host-system \
        --bind "$fixture:$fixture" --bind "$cache:$cache" --cwd "$source" \
        --env PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        --env HOME=/root --env LC_ALL=C.UTF-8 -- "$@" >"$logs/$log" 2>&1
}

# --- A check from Debian 13, with a cache of its own and no --sources: the
# recorded root is made there from the machine's own sources.
start=$(date +%s)
in_trixie debian13-check.log env XDG_CACHE_HOME="$fixture/debian13-cache" \
    bash scripts/verify-release.sh "$fixture/unsigned"
status=$?
output=$(cat "$logs/debian13-check.log")
echo "verify-release.sh from Debian 13 ($(($(date +%s) - start)) s):"
sed 's/^/    /' <<<"$output"
expect "from Debian 13: the release verifies, status 0" 0 "$status"
mirror=$(sed -n 's/^URIs: //p' "$fixture/trixie.sources" | head -1)
contains "from Debian 13: the recorded root is made again there, from its own sources" "$output" \
    "Making a debian bookworm root with mmdebstrap ($mirror bookworm bookworm-updates"
expect "from Debian 13: the snapshot service is not needed" "" "$(grep -F snapshot <<<"$output")"
contains "from Debian 13: verified" "$output" \
    "verified: $fixture/unsigned: launcher-1.0.0-win64.zip, launcher-1.0.0-linux-x86_64.tar.gz and BUILDINFO are what commit"

# --- A release from Debian 13, sharing this machine's cache: the same
# bytes as the one made here.
start=$(date +%s)
in_trixie debian13-release.log env XDG_CACHE_HOME="$cache" bash scripts/release.sh \
    --sources "$fixture/sources" --dist "$fixture/debian13-dist" -DLAUNCHER_ICON=launcher/icon/launcher.ico
status=$?
echo "release.sh from Debian 13: $(($(date +%s) - start)) s"
expect "from Debian 13: release.sh succeeds" 0 "$status"
contains "from Debian 13: the root comes from the cache" "$(cat "$logs/debian13-release.log")" \
    "Using the bookworm root made earlier from the same package indexes"
if cmp -s "$fixture/unsigned/SHA256SUMS" "$fixture/debian13-dist/SHA256SUMS"; then
    pass "from Debian 13: the same SHA256SUMS as the release made here, byte for byte"
else
    fail "from Debian 13: the same SHA256SUMS as the release made here, byte for byte" \
        "$(diff "$fixture/unsigned/SHA256SUMS" "$fixture/debian13-dist/SHA256SUMS" 2>&1)" \
        "$(tail -20 "$logs/debian13-release.log")"
fi

finish
