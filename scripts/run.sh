#!/bin/bash
# Builds the launcher and runs it: the default browser opens the download.
set -euo pipefail
. "$(dirname "$0")/arguments.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
cmake --preset default
cmake --build --preset default --target launcher
exec build/default/launcher/launcher
