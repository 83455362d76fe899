#!/bin/bash
# What a release needs beyond the tests of each build: scripts/release.sh run
# in two checkouts of one commit, giving the same archives, BUILDINFO and
# programs byte for byte, the Windows one being the program the Windows tests
# ran (so this runs after scripts/test-windows.sh); scripts/verify-release.sh
# on releases signed, unsigned, changed and damaged; and the signing of the
# Windows program with a throwaway certificate, checked with osslsigncode and
# run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
start=$(date +%s)
status=0
bash tests/release/release_test.sh . || status=1
bash tests/release/signing_test.sh . || status=1
bash tests/release/token_signing_test.sh . || status=1
bash tests/release/hostile_release_test.sh . || status=1
echo "Release archives, their record and verification, reproducible builds and signing: $(($(date +%s) - start)) s"
exit $status
