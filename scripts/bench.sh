#!/bin/bash
# Runs every benchmark and prints its figures and ratios (figures only: no
# pass or fail; see docs/performance.md for the goals and recorded results).
#   1. Start-up to hand-off: the launcher against the floor program
#      (bench/floor.c), side by side in one hyperfine run, with a no-op
#      xdg-open first on PATH; peak resident memory of each with GNU time.
#   2. Path and address work per input unit, 64 units to 1 MiB.
# Usage: scripts/bench.sh [hyperfine runs (default 500)]
# Timings on a machine shared with other work are noisy: repeat and compare.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-500}"

bash scripts/install-deps.sh bench
cmake --preset default >/dev/null
cmake --build --preset default --target launcher floor noop_opener path_benchmarks >/dev/null

build="$PWD/build/default"
launcher="$build/launcher/launcher"
floor="$build/bench/floor"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "== Start-up to hand-off (no-op xdg-open first on PATH)"
linkage() { ldd "$1" 2>&1 | grep -q "statically linked" && echo static || echo dynamic; }
echo "launcher: $(stat -c %s "$launcher") bytes, stripped, $(linkage "$launcher")"
echo "floor:    $(stat -c %s "$floor") bytes, stripped, $(linkage "$floor")"
export PATH="$build/bench/opener:$PATH"
hyperfine --shell=none --warmup 50 --runs "$runs" --export-csv "$work/startup.csv" \
    --command-name floor "$floor" --command-name launcher "$launcher"

median_ms() { awk -F, -v name="$1" '$1 == name { printf "%.3f", $4 * 1000 }' "$work/startup.csv"; }
floor_ms="$(median_ms floor)"
launcher_ms="$(median_ms launcher)"

# Peak resident set (KiB) as GNU time reports it: the process and the
# children it waited for. The median of 25 runs.
peak_kib() {
    for _ in $(seq 25); do
        /usr/bin/time -f %M -o "$work/rss" "$1" && cat "$work/rss"
    done | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
floor_kib="$(peak_kib "$floor")"
launcher_kib="$(peak_kib "$launcher")"

echo
printf "median wall   floor %8s ms   launcher %8s ms   ratio %s (goal <= 1.15)\n" \
    "$floor_ms" "$launcher_ms" "$(ratio "$launcher_ms" "$floor_ms")"
printf "peak RSS      floor %8s KiB  launcher %8s KiB  ratio %s (goal <= 1.5)\n" \
    "$floor_kib" "$launcher_kib" "$(ratio "$launcher_kib" "$floor_kib")"

echo
echo "== Path and address work: CPU time per input unit (ns), median of 3"
# glibc's malloc hands blocks above 128 KiB back to the kernel when they are
# freed, so that each iteration of a large case would time the kernel's page
# faults on fresh memory, by a rule that depends on the order the cases run
# in. Told to keep freed memory, it lets every case time the work itself.
(cd "$work" &&
    GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824 \
        "$build/bench/path_benchmarks" --benchmark_repetitions=3 \
        --benchmark_report_aggregates_only=true --benchmark_out_format=csv \
        --benchmark_out="$work/path.csv" >"$work/path.txt" 2>&1)
awk -F, '
    $1 ~ /_median"$/ {
        name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
        n = split(name, part, "/"); size = part[n]; case_name = part[1] "/" part[2]
        if (!(case_name in seen)) { seen[case_name] = 1; order[++cases] = case_name }
        if (!(size in sized)) { sized[size] = 1; sizes[++nsizes] = size }
        per_unit[case_name, size] = $4 / size
    }
    END {
        printf "%-34s", "operation/input"
        for (i = 1; i <= nsizes; i++) printf " %8s", sizes[i]
        printf "   1MiB/64KiB\n"
        for (c = 1; c <= cases; c++) {
            printf "%-34s", order[c]
            for (i = 1; i <= nsizes; i++) printf " %8.3f", per_unit[order[c], sizes[i]]
            printf "   %.2f (goal <= 1.5)\n", per_unit[order[c], 1048576] / per_unit[order[c], 65536]
        }
    }' "$work/path.csv"
