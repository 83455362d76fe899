#!/bin/bash
# A long fuzz run of the path and address operations, for a developer or a
# nightly job. Builds the fuzzer with the "sanitize" preset and runs it with
# a random seed, keeping the corpus it grows in build/fuzz-long for the next
# run. A finding is saved in build/fuzz-long/artifacts.
# Usage: scripts/fuzz.sh [seconds, default 3600] [libFuzzer options...]
#   e.g. scripts/fuzz.sh 600 -jobs=4   (four fuzzers at once, each with a seed of its own)
set -euo pipefail
. "$(dirname "$0")/arguments.sh"
answer_help "$@"
[ $# -eq 0 ] || [[ $1 =~ ^[0-9]+$ ]] || unknown_argument "$1"
for option in "${@:2}"; do [[ $option =~ ^-[a-z_]+= ]] || unknown_argument "$option"; done
cd "$(dirname "$0")/.."
seconds=${1:-3600}
[ $# -gt 0 ] && shift
bash scripts/install-deps.sh test
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize --target path_fuzzer
exec bash fuzz/run_fuzzer.sh build/sanitize/fuzz/path_fuzzer build/fuzz-long \
    -max_total_time="$seconds" "$@"
