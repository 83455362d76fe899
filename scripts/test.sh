#!/bin/bash
# Runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# Wine names non-ASCII folders only in a UTF-8 locale, and a container or CI
# job may start with none set; C.UTF-8 is always there on Debian.
export LC_ALL=C.UTF-8
bash scripts/install-deps.sh test
cmake --workflow --preset default --fresh
bash scripts/test-windows.sh
bash scripts/test-hardening.sh
bash scripts/test-release.sh
bash scripts/test-browser.sh
