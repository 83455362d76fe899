#!/bin/bash
# A check killed outright (SIGKILL, as a timeout's last resort or the
# out-of-memory killer would) while mmdebstrap makes its root: nothing of it
# runs on, no mount is left on this machine, and the next check sweeps the
# half-made root, the killed check's work folder and its work tree's
# registration, and verifies. Root's case: there mmdebstrap mounts /proc,
# /sys and /dev into the root it makes. With a cache and a TMPDIR of its
# own, so that the root is made.
#
#   kill_test.sh FIXTURE SOURCE_DIR
set -u
fixture=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/checks.sh"
logs=$fixture/logs
if [ "$(id -u)" -ne 0 ]; then
    echo "kill_test.sh: skipped: mmdebstrap mounts into the root it makes as root alone"
    exit 0
fi
if [ ! -f "$fixture/unsigned/SHA256SUMS" ]; then
    fail "the fixture's unsigned release" "$(tail -5 "$logs/unsigned.log")"
    checks_done
    exit
fi
work=$fixture/kill
rm -rf --one-file-system "$work"
mkdir -p "$work/cache" "$work/tmp"
roots=$work/cache/launcher-release/roots
# A checkout of its own: the killed check's work tree stays registered in
# it until the next check, out of the way of the tests that run beside this
# one.
source=$fixture/kill-source
rm -rf "$source"
git clone -q --shared "$fixture/source" "$source" 2>"$logs/kill-clone.log" ||
    { fail "a clone of the fixture's checkout" "$(cat "$logs/kill-clone.log")"; checks_done; exit; }

check() { # LOG: the check, in the background; its pid in $checker
    (cd "$source" && exec env XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp" \
        bash scripts/verify-release.sh --sources "$fixture/sources" "$fixture/unsigned") >"$logs/$1" 2>&1 &
    checker=$!
}
# The processes working for the check: their command line, their root or
# their folder is in its cache or its TMPDIR.
ours() {
    local pid
    for pid in /proc/[0-9]*; do
        { tr '\0' ' ' <"$pid/cmdline" && readlink "$pid/root" "$pid/cwd"; } 2>/dev/null |
            grep -qF -e "$work/" && echo "${pid#/proc/}"
    done
}
# mmdebstrap's /proc in the root it makes (its folder mmdebstrap.*), as its
# own processes see it.
mounted_for_it() {
    local pid
    for pid in $(ours); do
        cut -d' ' -f5,9 "/proc/$pid/mountinfo" 2>/dev/null | grep -F "$work/" |
            grep -qE '/mmdebstrap\.[^/]*/proc proc$' && return 0
    done
    return 1
}

check kill-check.log
if ! wait_for 240 mounted_for_it; then
    fail "mmdebstrap mounts /proc into the root it makes" "$(tail -5 "$logs/kill-check.log")"
    kill -KILL "$checker" 2>/dev/null
    checks_done
    exit
fi
pass "mmdebstrap mounts /proc into the root it makes"
kill -KILL "$checker"
wait "$checker" 2>/dev/null
# At once: a making left running would finish within seconds, and take its
# mounts with it.
expect "killed, no mount is left under its cache or TMPDIR" "" \
    "$(grep -F -e " $work/" /proc/self/mountinfo | cut -d' ' -f5)"
gone() { [ -z "$(ours)" ]; }
wait_for 2 gone
expect "killed, nothing of the check runs on" "" "$(ours)"
half_made=$(ls -d "$roots"/.making.* 2>/dev/null)
if [ -n "$half_made" ]; then
    pass "killed, the half-made root is left ($(du -sm "$half_made" | cut -f1) MiB)"
else
    fail "killed, the half-made root is left" "$(ls -a "$roots")"
fi

worktrees() { git -C "$source" worktree list --porcelain | grep -c '^worktree '; }
expect "killed, its work folder and its work tree's registration are left" "1 2" \
    "$(ls -d "$work/tmp"/launcher-verify.* 2>/dev/null | wc -l) $(worktrees)"

start=$(date +%s)
check kill-again.log
wait "$checker"
status=$?
echo "the next check: $(($(date +%s) - start)) s"
expect "the next check verifies" 0 "$status"
contains "the next check verifies: says so" "$(cat "$logs/kill-again.log")" "verified: $fixture/unsigned"
expect "the next check swept the half-made root" "" "$(ls -d "$roots"/.making.* 2>/dev/null)"
expect "the next check swept the killed check's work folder and its registration" "0 1" \
    "$(ls -d "$work/tmp"/launcher-verify.* 2>/dev/null | wc -l) $(worktrees)"
rm -rf --one-file-system "$work" "$source"
checks_done
