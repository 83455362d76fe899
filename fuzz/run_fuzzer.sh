#!/bin/bash
# Runs a fuzz target from the seed corpus in fuzz/corpus and prints its
# figures. Fails on any finding: a broken property, a sanitizer report, a
# crash, a hang of 10 s on one input or a leak.
# Usage: run_fuzzer.sh [--fresh] <fuzzer> <work dir> [libFuzzer options...]
#   --fresh   start from the seeds alone (the work dir's corpus is emptied)
# The work dir keeps the corpus the run grew, the artifacts of a finding and
# the log.
set -u
fresh=0
if [ "${1:-}" = --fresh ]; then
    fresh=1
    shift
fi
if [ $# -lt 2 ]; then
    echo "usage: $0 [--fresh] <fuzzer> <work dir> [libFuzzer options...]" >&2
    exit 2
fi
fuzz_dir=$(cd "$(dirname "$0")" && pwd)
fuzzer=$(realpath "$1")
work=$(realpath -m "$2")
shift 2

# Absolute paths throughout: the target changes its working directory.
[ $fresh -eq 1 ] && rm -rf "$work/corpus"
rm -rf "$work/artifacts"
mkdir -p "$work/corpus" "$work/artifacts"
log="$work/log"

echo "fuzzing with $fuzzer $* (log: $log)"
"$fuzzer" -dict="$fuzz_dir/paths.dict" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$@" "$work/corpus" "$fuzz_dir/corpus" >"$log" 2>&1
status=$?

done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
corpus=$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<<"$done_line")
seeds=$(find "$fuzz_dir/corpus" -type f | wc -l)
grown=$(find "$work/corpus" -type f | wc -l)
figures="fuzz figures: ${runs:-?} executions (${speed:-?}/s), corpus ${corpus:-?} (inputs/size),"
figures+=" $seeds seeds, $grown inputs added, exit status $status"
echo "$figures" | tee "$work/figures"

findings=$(find "$work/artifacts" -type f | wc -l)
if [ $status -ne 0 ] || [ "$findings" -ne 0 ]; then
    echo "the fuzzer found a fault; the end of its log:"
    tail -n 60 "$log"
    find "$work/artifacts" -type f -printf 'artifact: %p\n'
    echo "reproduce: $fuzzer <artifact>"
    exit 1
fi
