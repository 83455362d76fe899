#!/bin/bash
# Runs a fuzz target from the seed corpus in fuzz/corpus and prints its
# figures. Fails on any finding: a broken property, a sanitizer report, a
# crash, a hang of 10 s on one input or a leak.
# Usage: run_fuzzer.sh [--fresh] <fuzzer> <work dir> [libFuzzer options...]
#   --fresh   start from the seeds alone (the work dir's corpus is emptied)
# Each run takes a fresh random seed and prints it; LAUNCHER_FUZZ_SEED=N
# replays a run with seed N. An input that broke the target is copied into
# fuzz/corpus as found-<its SHA-1>, so that every later run tries it again:
# commit it with the fix. The work dir keeps the corpus the run grew, the
# artifacts of a finding and the log.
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

# A fixed seed would search the same few paths at every run; 0 is left out,
# since libFuzzer takes it for "choose one". -jobs=N (or -workers=N) runs N
# fuzzers at once on the shared corpus, each with a seed of its own (the
# run's seed, the next, ...): libFuzzer's own jobs would all take one seed.
seed=${LAUNCHER_FUZZ_SEED:-$(($(od -An -N4 -tu4 /dev/urandom) % 4294967295 + 1))}
workers=1 options=()
for option; do
    case $option in
    -jobs=* | -workers=*) [ "${option#*=}" -le "$workers" ] 2>/dev/null || workers=${option#*=} ;;
    *) options+=("$option") ;;
    esac
done
seeds=()
for ((worker = 0; worker < workers; worker++)); do
    seeds+=($(((seed - 1 + worker) % 4294967295 + 1)))
done
echo "fuzzing with $fuzzer -seed=$seed $* (log: $log)"
echo "replay this run: LAUNCHER_FUZZ_SEED=$seed bash $0 $fuzzer $work $*"
pids=()
for ((worker = 0; worker < workers; worker++)); do
    worker_log=$log
    [ "$workers" -eq 1 ] || worker_log=$log.$worker
    "$fuzzer" -seed="${seeds[$worker]}" -dict="$fuzz_dir/paths.dict" -max_len=4096 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts/" "${options[@]}" "$work/corpus" \
        "$fuzz_dir/corpus" >"$worker_log" 2>&1 &
    pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=$?
done
[ "$workers" -eq 1 ] || cat "$log".* >"$log"

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | awk '{ total += $1 } END { print total }')
speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | awk '{ total += $1 } END { print total }')
done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)
corpus=$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<<"$done_line")
seed_count=$(find "$fuzz_dir/corpus" -type f | wc -l)
grown=$(find "$work/corpus" -type f | wc -l)
seed_words="seed $seed"
[ "$workers" -eq 1 ] || seed_words="seeds ${seeds[*]}"
figures="fuzz figures: $seed_words, ${runs:-?} executions (${speed:-?}/s), corpus ${corpus:-?} (inputs/size),"
figures+=" $seed_count seeds, $grown inputs added, exit status $status"
echo "$figures" | tee "$work/figures"

findings=$(find "$work/artifacts" -type f | wc -l)
if [ $status -ne 0 ] || [ "$findings" -ne 0 ]; then
    echo "the fuzzer found a fault; the end of its log:"
    tail -n 60 "$log"
    for artifact in "$work/artifacts"/*; do
        [ -f "$artifact" ] || continue
        kept="$fuzz_dir/corpus/found-$(sha1sum "$artifact" | cut -c1-40)"
        cp "$artifact" "$kept"
        echo "artifact: $artifact, kept as $kept"
    done
    echo "reproduce: $fuzzer <artifact>"
    exit 1
fi
