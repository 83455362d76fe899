#!/bin/bash
# Runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
cmake --workflow --preset default --fresh
bash scripts/test-windows.sh
bash scripts/test-hardening.sh
bash scripts/test-release.sh
bash scripts/test-browser.sh
