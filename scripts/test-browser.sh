#!/bin/bash
# The player's whole journey with a real browser (tests/browser/journey.sh):
# the launcher, natively and as launcher.exe under Wine, makes Firefox ESR
# download the zip from a loopback server into a temporary home. Everything
# runs in an empty network namespace, with a process namespace of its own,
# so that nothing can leave the machine and nothing outlives the run.
# Screenshots and logs: build/browser/journey/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
start=$(date +%s)
# Any port serves: nothing else listens in the empty namespace.
port=8123
bash tests/browser/build_launchers.sh . build/browser "$port"
echo "Launchers for the browser journey built: $(($(date +%s) - start)) s"
namespace=(unshare --net --pid --mount-proc --kill-child)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --map-root-user "${namespace[@]:1}")
status=0
timeout 600 "${namespace[@]}" bash tests/browser/journey.sh build/browser/programs \
    build/browser/journey "$port" || status=$?
echo "Browser journey: $(($(date +%s) - start)) s"
exit $status
