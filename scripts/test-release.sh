#!/bin/bash
# What a release needs beyond the tests of each build: byte-for-byte
# reproducible programs (Windows and native, each built twice in two places)
# and the signing of the Windows program with a throwaway certificate,
# checked with osslsigncode and run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
start=$(date +%s)
status=0
bash tests/release/reproducible_test.sh . || status=1
bash tests/release/signing_test.sh . || status=1
echo "Reproducible builds and signing: $(($(date +%s) - start)) s"
exit $status
