#!/bin/bash
# Runs every test, and ends with each stage's time.
set -euo pipefail
cd "$(dirname "$0")/.."
# Wine names non-ASCII folders only in a UTF-8 locale, and a container or CI
# job may start with none set; C.UTF-8 is always there on Debian.
export LC_ALL=C.UTF-8
times=()
stage() {
    local name=$1 start=$SECONDS
    shift
    "$@"
    times+=("$name: $((SECONDS - start)) s")
}
stage "installing what the tests need" bash scripts/install-deps.sh test
stage native cmake --workflow --preset default --fresh
stage Windows bash scripts/test-windows.sh
stage hardening bash scripts/test-hardening.sh
stage release bash scripts/test-release.sh
stage "browser journey" bash scripts/test-browser.sh
echo "Stages:"
printf '    %s\n' "${times[@]}" "all: $SECONDS s"
