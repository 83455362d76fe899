#!/bin/bash
# A release checked and made again from another Linux: a Debian 13 root
# (mmdebstrap) holding Python with asn1crypto and cryptography, git,
# mmdebstrap and bubblewrap, and no compiler, its APT sources this
# machine's Debian mirrors for trixie, entered with chroot as a stranger
# would:
# - with a plain chroot, whose / is no mount point, the check says in one
#   line how to enter the root instead;
# - entered that way (and the fixture and the cache bound in at the same
#   paths as here), verify-release.sh, with a cache of its own and no
#   --sources, makes the recorded Debian 12 root again from that root's own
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
    --include=python3,python3-asn1crypto,python3-cryptography,git,mmdebstrap,bubblewrap,ca-certificates,util-linux,mount,uidmap,tar \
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

# enter LOG HOW COMMAND...: COMMAND in the checkout inside the Debian 13
# root, entered with chroot; its status. HOW: "plain", nothing mounted;
# "mounted", /dev and /proc mounted in it, as a chroot's guide has them, but
# / still no mount point; "advised", as the one-line advice says (the root
# bound on itself too), with the fixture and the cache at the same paths as
# here. Whatever is mounted is in a mount namespace of its own.
enter() {
    local log=$1 how=$2
    shift 2
    local namespace=(unshare --mount)
    [ "$(id -u)" -eq 0 ] || namespace=(unshare --user --map-root-user --mount)
    mkdir -p "$cache" "$trixie$fixture" "$trixie$cache"
    # shellcheck disable=SC2016 # expanded by the shell in the namespace
    "${namespace[@]}" /bin/sh -c 'how=$1 root=$2 fixture=$3 cache=$4 source=$5 && shift 5 &&
        if [ "$how" = advised ]; then mount --rbind "$root" "$root" || exit; fi &&
        if [ "$how" != plain ]; then
            mount --rbind /dev "$root/dev" && mount -t proc proc "$root/proc" || exit
        fi &&
        if [ "$how" = advised ]; then
            mount --bind "$fixture" "$root$fixture" && mount --bind "$cache" "$root$cache" || exit
        fi &&
        exec chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root LC_ALL=C.UTF-8 /bin/sh -c '"'"'cd "$0" && exec "$@"'"'"' "$source" "$@"' \
        sh "$how" "$trixie" "$fixture" "$cache" "$source" "$@" >"$logs/$log" 2>&1
}

# --- A plain chroot: the check says in one line how to enter the root, with
# nothing mounted and with /dev and /proc mounted.
mkdir -p "$trixie$fixture"
rm -rf "$trixie$source" "$trixie$fixture/unsigned" "$trixie$fixture/sources"
cp -a "$source" "$trixie$source" && cp -a "$fixture/unsigned" "$fixture/sources" "$trixie$fixture/"
# HOW|THE DOCS' QUOTE OF WHAT IT SAYS
for case in "plain|chroot-plain" "mounted|chroot-mounted"; do
    IFS='|' read -r how quote <<<"$case"
    enter "debian13-$how.log" $how env XDG_CACHE_HOME="$fixture/debian13-cache" \
        bash scripts/verify-release.sh --sources "$fixture/sources" "$fixture/unsigned"
    status=$?
    output=$(cat "$logs/debian13-$how.log")
    echo "verify-release.sh from a $how chroot into Debian 13:"
    sed 's/^/    /' <<<"$output"
    expect "$how chroot: the check cannot be made, status 2" 2 "$status"
    cause="/proc is not mounted here (a chroot?), and the root is made and the build run in namespaces that need it"
    [ $how = plain ] || cause="/ is not a mount point here (a chroot entered with plain chroot), and the root is made and the build run in mount namespaces that need one"
    expect "$how chroot: one line says why and how to enter the root" \
        "cannot verify $fixture/unsigned: the release was built in a Debian root, and rebuilding it needs one: $cause: enter the chroot with unshare --mount sh -c 'mount --rbind DIR DIR && mount --rbind /dev DIR/dev && mount -t proc proc DIR/proc && exec chroot DIR'" \
        "$output"
    check_quote "$quote" "$output" "/…/published" "$fixture/unsigned"
done
rm -rf "$trixie$source" "$trixie$fixture/unsigned" "$trixie$fixture/sources"

# --- A check from Debian 13, with a cache of its own and no --sources: the
# recorded root is made there from the machine's own sources.
start=$(date +%s)
enter debian13-check.log advised env XDG_CACHE_HOME="$fixture/debian13-cache" \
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
check_quote check-keyring "$output"
contains "from Debian 13: verified" "$output" \
    "verified: $fixture/unsigned: launcher-1.0.0-win64.zip, launcher-1.0.0-linux-x86_64.tar.gz and BUILDINFO are what commit"

# --- A release from Debian 13, sharing this machine's cache: the same
# bytes as the one made here.
start=$(date +%s)
enter debian13-release.log advised env XDG_CACHE_HOME="$cache" bash scripts/release.sh \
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
