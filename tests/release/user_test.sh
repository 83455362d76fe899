#!/bin/bash
# A check as a normal user, whose mmdebstrap makes the root in user
# namespaces (unshare mode), the tree it makes owned by the user's
# subordinate ids: killed outright (SIGKILL) while mmdebstrap works, nothing
# of it runs on, under the user's id or a subordinate one; the next check
# sweeps what it left (mmdebstrap's tree in TMPDIR, the half-made root in
# the cache) and verifies. Run as root, which makes the user; skipped where
# the machine gives a normal user no user namespace.
#
#   user_test.sh FIXTURE SOURCE_DIR
set -u
fixture=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/checks.sh"
logs=$fixture/logs
user=launcher-release-test
if [ "$(id -u)" -ne 0 ]; then
    echo "user_test.sh: skipped: it makes a user of its own, as root"
    exit 0
fi
if [ ! -f "$fixture/unsigned/SHA256SUMS" ]; then
    fail "the fixture's unsigned release" "$(tail -5 "$logs/unsigned.log")"
    checks_done
    exit
fi
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/sh "$user" 2>"$logs/user.log" ||
    { fail "a normal user is made" "$(cat "$logs/user.log")"; checks_done; exit; }
home=$(getent passwd "$user" | cut -d: -f6)
as_user() { runuser -u "$user" -- env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$home" LC_ALL=C.UTF-8 "$@"; }
if ! as_user unshare --user --map-root-user true 2>/dev/null || ! grep -q "^$user:" /etc/subuid; then
    echo "user_test.sh: skipped: this machine gives $user no user namespace or no subordinate ids"
    exit 0
fi
subordinate=$(grep "^$user:" /etc/subuid | cut -d: -f2)
# A folder of this run's own: another run of the tests may use the user too.
work=$(mktemp -d "$home/work.XXXXXXXX")
# mmdebstrap's namespace root makes its tree in TMPDIR, below this.
chmod 755 "$work"
mkdir -p "$work/tmp" "$work/cache"
git clone -q --no-local "$fixture/source" "$work/source" 2>"$logs/user-clone.log" ||
    { fail "a clone of the fixture's checkout" "$(cat "$logs/user-clone.log")"; checks_done; exit; }
cp -a "$fixture/unsigned" "$fixture/sources" "$work/"
chown -R "$user:" "$work"

check() { # LOG: the check, as the user, in the background; its Python's pid in $checker
    as_user sh -c 'cd "$1/source" && XDG_CACHE_HOME="$1/cache" TMPDIR="$1/tmp" exec /usr/bin/python3 -I -B \
        release/main.py verify --sources "$1/sources" "$1/unsigned"' sh "$work" >"$logs/$1" 2>&1 &
    checker=$!
}
# The processes of the user's: its own id, or one of its subordinate ids.
theirs() {
    ps -eo uid=,pid=,args= | awk -v me="$(id -u "$user")" -v low="$subordinate" \
        '$1 == me || ($1 >= low && $1 < low + 65536) { print }' | grep -v ' ps -eo '
}
made_in_tmp() { compgen -G "$work/tmp/launcher-root.*/mmdebstrap.*/usr" >/dev/null; }

check user-kill.log
if ! wait_for 240 made_in_tmp; then
    fail "as $user, mmdebstrap makes its tree in TMPDIR" "$(tail -5 "$logs/user-kill.log")"
    kill -KILL "$checker" 2>/dev/null
    checks_done
    exit
fi
pass "as $user, mmdebstrap makes its tree in TMPDIR"
pid=$(pgrep -u "$user" -f "$work/unsigned" | grep -v "^$checker\$" | head -1)
kill -KILL "$pid"
wait "$checker" 2>/dev/null
gone() { [ -z "$(theirs)" ]; }
wait_for 10 gone
expect "killed, nothing of the check runs on, under $user's id or a subordinate one" "" "$(theirs)"
left=$(ls -d "$work"/tmp/launcher-root.* "$work"/cache/launcher-release/roots/.making.* 2>/dev/null)
expect "killed, mmdebstrap's tree and the half-made root are left" 2 "$(wc -l <<<"$left")"
owners=$(stat -c %u "$work"/tmp/launcher-root.*/mmdebstrap.* 2>/dev/null | sort -u)
contains "killed, mmdebstrap's tree belongs to a subordinate id" "$owners" "$subordinate"

start=$(date +%s)
check user-again.log
wait "$checker"
status=$?
echo "the next check as $user: $(($(date +%s) - start)) s"
expect "as $user, the next check verifies" 0 "$status"
contains "as $user, the next check verifies: says so" "$(cat "$logs/user-again.log")" "verified: $work/unsigned"
expect "as $user, the next check swept what the killed one left" "" \
    "$(ls -d "$work"/tmp/launcher-root.* "$work"/cache/launcher-release/roots/.making.* 2>/dev/null)"
rm -rf --one-file-system "$work"
checks_done
