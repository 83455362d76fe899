#!/bin/bash
# The hardening stage of the tests: every native test built with
# AddressSanitizer and UndefinedBehaviorSanitizer, then a one-minute fuzz run
# of the path and address operations with a fresh seed (the "sanitize"
# workflow). Fails on a failed test, a fuzz finding, or any sanitizer
# report, including one from a child process whose output nobody reads.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
bash scripts/install-deps.sh test || exit 1

reports=build/sanitize/sanitizer-report
rm -f "$reports".*
status=0
cmake --workflow --preset sanitize --fresh || status=1

found=$(find build/sanitize -maxdepth 1 -name 'sanitizer-report.*' | sort)
if [ -n "$found" ]; then
    echo "sanitizer reports:"
    for report in $found; do
        echo "== $report"
        cat "$report"
    done
    status=1
else
    echo "sanitizer reports: none"
fi
cat build/sanitize/fuzz/bounded-run/figures 2>/dev/null || echo "fuzz figures: no fuzz run"
exit $status
