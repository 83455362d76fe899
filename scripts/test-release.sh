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
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
start=$(date +%s)
status=0
python=/usr/bin/python3
[ -x "$python" ] || python=python3
PYTHONPATH=$PWD "$python" -B -m unittest discover -s tests/release -t . || status=1
echo "The release tools' table tests: $(($(date +%s) - start)) s"

export XDG_CACHE_HOME=$PWD/build/release-cache
fixture=build/release-tests
rm -rf "$fixture"
bash tests/release/fixture.sh "$fixture" .
for test in release_test signing_test token_signing_test hostile_release_test kill_test root_test; do
    test_start=$(date +%s)
    bash "tests/release/$test.sh" "$fixture" . || status=1
    echo "$test: $(($(date +%s) - test_start)) s"
done
echo "Release archives, their record and verification, reproducible builds and signing: $(($(date +%s) - start)) s"
exit $status
