#!/bin/bash
# What a release needs beyond the tests of each build, on one shared
# fixture (tests/release/fixture.sh): the release tools' own table tests;
# scripts/release.sh in a Debian root, twice, giving the same bytes, and on
# the host, giving the program the Windows tests ran (so this runs after
# scripts/test-windows.sh); scripts/verify-release.sh on releases signed,
# unsigned, changed, damaged and hostile; signing, by osslsigncode (Debian
# 12's own 2.5 and the newer one) with key files and a key on a token, and
# by a signing command; and a release checked and made again from inside a
# Debian 13 root. Roots are cached in build/release-cache, made once a run.
# The tests that make roots of their own run beside the others.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
start=$(date +%s)
status=0
python=/usr/bin/python3
[ -x "$python" ] || python=python3

export XDG_CACHE_HOME=$PWD/build/release-cache
fixture=build/release-tests
rm -rf "$fixture"
mkdir -p "$fixture"
out=$(realpath "$fixture")/output
mkdir -p "$out"

# run NAME COMMAND...: COMMAND's output in $out/NAME, then its time.
run() {
    local name=$1 run_start=$SECONDS run_status=0
    shift
    "$@" >"$out/$name" 2>&1 || run_status=1
    echo "$name: $((SECONDS - run_start)) s" >>"$out/$name"
    return $run_status
}
# later NAME COMMAND...: run in the background; show NAME prints it and
# says whether it passed.
declare -A pids
later() {
    run "$@" &
    pids[$1]=$!
}
show() {
    local show_status=0
    wait "${pids[$1]}" || show_status=1
    cat "$out/$1"
    return $show_status
}

# The table tests compute while the fixture's root is downloaded and
# unpacked.
later "The release tools' table tests" env PYTHONPATH="$PWD" "$python" -B -m unittest discover -s tests/release -t .
bash tests/release/fixture.sh "$fixture" .
show "The release tools' table tests" || status=1

# The tests that make roots of their own (mostly waiting on the package
# archive and the disk) run beside the others, each with a cache, a root
# and a work folder of its own; their output is shown whole once they end.
later root_test bash tests/release/root_test.sh "$fixture" .
later kill_test bash tests/release/kill_test.sh "$fixture" .
later user_test bash tests/release/user_test.sh "$fixture" .
later source_test bash tests/release/source_test.sh "$fixture" .
for test in release_test signing_test token_signing_test hostile_release_test; do
    test_start=$(date +%s)
    bash "tests/release/$test.sh" "$fixture" . || status=1
    echo "$test: $(($(date +%s) - test_start)) s"
done
show kill_test || status=1
show user_test || status=1
show source_test || status=1
show root_test || status=1
echo "Release archives, their record and verification, reproducible builds and signing: $(($(date +%s) - start)) s"
exit $status
