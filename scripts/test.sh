#!/bin/bash
# Runs every test, and ends with each stage's time.
set -euo pipefail
. "$(dirname "$0")/arguments.sh"
no_arguments "$@"
cd "$(dirname "$0")/.."
# Wine names non-ASCII folders only in a UTF-8 locale, and a container or CI
# job may start with none set; C.UTF-8 is always there on Debian.
export LC_ALL=C.UTF-8
times=()
stage() {
    local name=$1 start=$SECONDS status=0
    shift
    "$@" || status=$?
    times+=("$name: $((SECONDS - start)) s")
    return $status
}
stage "installing what the tests need" bash scripts/install-deps.sh test
stage native cmake --workflow --preset default --fresh
stage Windows bash scripts/test-windows.sh
stage hardening bash scripts/test-hardening.sh
# The browser journey mostly waits on its browsers: it runs beside the
# release stage, and its output follows that stage's.
mkdir -p build
journey_log=build/browser-journey.log
(
    times=() journey_status=0
    stage "browser journey (beside the release stage)" bash scripts/test-browser.sh || journey_status=$?
    printf '%s\n' "${times[@]}" >"$journey_log.time"
    exit $journey_status
) >"$journey_log" 2>&1 &
journey=$!
status=0
stage release bash scripts/test-release.sh || status=$?
journey_status=0
wait $journey || journey_status=$?
cat "$journey_log"
times+=("$(cat "$journey_log.time" 2>/dev/null)")
[ $journey_status -eq 0 ] || echo "browser journey: failed (status $journey_status)"
echo "Stages:"
printf '    %s\n' "${times[@]}" "all: $SECONDS s"
[ $status -eq 0 ] && [ $journey_status -eq 0 ]
