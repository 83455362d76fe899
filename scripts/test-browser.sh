#!/bin/bash
# The player's whole journey with a real browser (tests/browser/journey.sh):
# the launcher, natively and as launcher.exe under Wine, makes Firefox ESR
# and Chromium download the zip from a loopback server into a temporary home,
# from 127.0.0.1 and, over https and plain http, from a site's name that a
# hosts file of the run's own leads to 127.0.0.1. Everything runs in an empty
# network namespace, with process and mount namespaces of its own, so that
# nothing can leave the machine, nothing outlives the run and the machine's
# /etc/hosts stays as it is. Screenshots and logs: build/browser/journey/.
set -euo pipefail
. "$(dirname "$0")/arguments.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
start=$(date +%s)
# Any port serves: nothing else listens in the empty namespace.
port=8123
# The shipped address's host: the names in the launchers, never looked up
# outside the namespace.
site=downloads.example.com
bash tests/browser/build_launchers.sh . build/browser "$port" "$site"
echo "Launchers for the browser journey built: $(($(date +%s) - start)) s"
namespace=(unshare --net --pid --mount-proc --kill-child)
[ "$(id -u)" -eq 0 ] || namespace=(unshare --map-root-user "${namespace[@]:1}")
status=0
timeout 600 "${namespace[@]}" bash tests/browser/journey.sh build/browser/programs \
    build/browser/journey "$port" "$site" || status=$?
echo "Browser journey: $(($(date +%s) - start)) s"
exit $status
