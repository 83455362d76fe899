#!/bin/bash
# Runs every benchmark and prints its figures and ratios (figures only: no
# pass or fail; see docs/benchmarks.md for the goals and recorded results).
#   1. Size: the shipped launcher.exe (the release-windows preset) against
#      the Windows floor program (bench/floor_win32.c), linked alike, with
#      the sections of each.
#   2. Start-up to hand-off: the launcher against the floor program
#      (bench/floor.c), with a no-op xdg-open first on PATH: the system
#      calls of each (strace), in the first process and on the whole path
#      the user waits on (every process up to the opener's exec); the wall
#      time in turns in one hyperfine run; peak resident memory of each with
#      GNU time.
#   3. Path and address work per input unit, 64 units to 1 MiB.
# Usage: scripts/bench.sh [hyperfine runs (default 500)] [cmake -D options]
#   With options (say -DLAUNCHER_STATIC_LINK=OFF), the build is configured
#   in build/bench-options, so that the default build keeps its settings.
# Timings on a machine shared with other work are noisy: repeat and compare.
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-500}"
options=("${@:2}")
build="$PWD/build/default"
[ ${#options[@]} -eq 0 ] || build="$PWD/build/bench-options"

bash scripts/install-deps.sh bench
cmake --preset default -B "$build" "${options[@]}" >/dev/null
cmake --build "$build" --target launcher floor noop_opener path_benchmarks >/dev/null

echo "== Size of the shipped Windows program (release-windows preset), stripped"
windows="$PWD/build/bench-windows"
if cmake --preset release-windows -B "$windows" -DLAUNCHER_BUILD_BENCHMARKS=ON >/dev/null &&
    cmake --build "$windows" --target launcher floor >/dev/null; then
    exe="$windows/launcher/launcher.exe"
    floor_exe="$windows/bench/floor.exe"
    exe_bytes="$(stat -c %s "$exe")"
    floor_bytes="$(stat -c %s "$floor_exe")"
    printf "launcher.exe %8s bytes (%s KiB)   floor.exe %8s bytes   ratio %s (goal <= 40 KiB)\n" \
        "$exe_bytes" "$(awk -v b="$exe_bytes" 'BEGIN { printf "%.1f", b / 1024 }')" "$floor_bytes" \
        "$(awk -v a="$exe_bytes" -v b="$floor_bytes" 'BEGIN { printf "%.2f", a / b }')"
    # Each section's size, beside the floor's; the file holds each rounded
    # up to 512 bytes (.bss holds none).
    sections() { x86_64-w64-mingw32-objdump -h "$1" | awk '$1 ~ /^[0-9]+$/ { print $2, $3 }'; }
    declare -A floor_sections=()
    while read -r name size; do floor_sections[$name]=$((16#$size)); done < <(sections "$floor_exe")
    while read -r name size; do
        printf "  %-8s launcher %6d   floor %6s\n" "$name" $((16#$size)) "${floor_sections[$name]:--}"
    done < <(sections "$exe")
else
    echo "launcher.exe: not built (no mingw-w64 toolchain?)"
fi
echo

launcher="$build/launcher/launcher"
floor="$build/bench/floor"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

echo "== Start-up to hand-off (no-op xdg-open first on PATH)${options[*]:+, built with ${options[*]}}"
linkage() { ldd "$1" 2>&1 | grep -q "statically linked" && echo static || echo dynamic; }
echo "launcher: $(stat -c %s "$launcher") bytes, stripped, $(linkage "$launcher")"
echo "floor:    $(stat -c %s "$floor") bytes, stripped, $(linkage "$floor")"
export PATH="$build/bench/opener:$PATH"

# System calls, as strace sees them: those of the program's first process,
# and those of the whole path the user waits on: every process of the
# program up to the opener's exec (the intermediate's whole run, the
# opener's calls before its exec and the exec itself), since the first
# process waits on the intermediate's verdict. The opener's own run after
# its exec is the same no-op for both and is left out. The median of 5 runs.
syscalls() {
    for _ in 1 2 3 4 5; do
        rm -rf "$work/trace" && mkdir "$work/trace"
        strace -ff -o "$work/trace/t" "$1" >/dev/null 2>&1
        first="$(ls "$work/trace" | sort -t. -k2 -n | head -1)"
        waited=0
        for trace in "$work/trace"/*; do
            # The first process's own exec is its first line; a child's
            # count ends with its exec.
            calls=$(awk -v first="$([ "$trace" = "$work/trace/$first" ] && echo 1)" '
                /^(\+\+\+|---)/ { next }
                { calls++ }
                !first && /^execve\(.* = 0$/ { exit }
                END { print calls + 0 }' "$trace")
            waited=$((waited + calls))
        done
        echo "$(grep -cv '^+++\|^---' "$work/trace/$first") $waited"
    done | sort -n -k2 | sed -n 3p
}
read -r floor_first floor_waited <<<"$(syscalls "$floor")"
read -r launcher_first launcher_waited <<<"$(syscalls "$launcher")"
printf "system calls  first process: floor %4s  launcher %4s  ratio %s\n" \
    "$floor_first" "$launcher_first" "$(ratio "$launcher_first" "$floor_first")"
printf "              waited path:   floor %4s  launcher %4s  ratio %s (goal <= 1.5)\n" \
    "$floor_waited" "$launcher_waited" "$(ratio "$launcher_waited" "$floor_waited")"

# One hyperfine run, the two programs in ten turns each, one after the
# other, so that a burst of other work on the machine falls on both alike.
# Each program's figure is the median of its turns' medians; the ratio is
# also taken turn by turn, against the floor's neighbouring turn.
turns=10
commands=()
for turn in $(seq $turns); do
    commands+=(--command-name "floor/$turn" "$floor" --command-name "launcher/$turn" "$launcher")
done
hyperfine --shell=none --style basic --warmup 3 --runs $((runs / turns)) \
    --export-csv "$work/startup.csv" "${commands[@]}" >"$work/hyperfine.txt" 2>&1

# Median wall time in ms of each turn of program $1, one per line.
turn_ms() { awk -F, -v name="$1" 'index($1, name "/") == 1 { printf "%.3f\n", $4 * 1000 }' "$work/startup.csv"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "$((runs / turns)) runs a turn; median wall time of each turn:"
paste -d' ' <(turn_ms floor) <(turn_ms launcher) |
    awk '{ printf "  turn %2d   floor %7.3f ms   launcher %7.3f ms   ratio %.3f\n", NR, $1, $2, $2 / $1 }'
floor_ms="$(turn_ms floor | median)"
launcher_ms="$(turn_ms launcher | median)"
turn_ratio="$(paste -d' ' <(turn_ms floor) <(turn_ms launcher) | awk '{ print $2 / $1 }' | median)"

# Peak resident set (KiB) as GNU time reports it: the process and the
# children it waited for. The median of 25 runs.
peak_kib() {
    for _ in $(seq 25); do
        /usr/bin/time -f %M -o "$work/rss" "$1" && cat "$work/rss"
    done | median
}
floor_kib="$(peak_kib "$floor")"
launcher_kib="$(peak_kib "$launcher")"

echo
printf "median wall   floor %8s ms   launcher %8s ms   ratio %s, by turns %.3f (aim <= 1.03)\n" \
    "$floor_ms" "$launcher_ms" "$(ratio "$launcher_ms" "$floor_ms")" "$turn_ratio"
printf "peak RSS      floor %8s KiB  launcher %8s KiB  ratio %s (goal <= 1.5)\n" \
    "$floor_kib" "$launcher_kib" "$(ratio "$launcher_kib" "$floor_kib")"

echo
echo "== Path and address work: CPU time per input unit (ns), least of 10 repetitions in random order"
# glibc's malloc hands blocks above 128 KiB back to the kernel when they are
# freed, so that each iteration of a large case would time the kernel's page
# faults on fresh memory, by a rule that depends on the order the cases run
# in. Told to keep freed memory, it lets every case time the work itself.
(cd "$work" &&
    GLIBC_TUNABLES=glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824 \
        "$build/bench/path_benchmarks" --benchmark_repetitions=10 --benchmark_min_time=0.1 \
        --benchmark_enable_random_interleaving=true \
        --benchmark_report_aggregates_only=true --benchmark_out_format=csv \
        --benchmark_out="$work/path.csv" >"$work/path.txt" 2>&1)
# Rows and columns in the order the cases are registered in.
"$build/bench/path_benchmarks" --benchmark_list_tests >"$work/cases.txt"
awk -F, '
    FNR == NR {
        n = split($1, part, "/"); size = part[n]; case_name = part[1] "/" part[2]
        if (!(case_name in seen)) { seen[case_name] = 1; order[++cases] = case_name }
        if (!(size in sized)) { sized[size] = 1; sizes[++nsizes] = size }
        next
    }
    $1 ~ /_min"$/ {
        name = $1; gsub(/"/, "", name); sub(/_min$/, "", name)
        n = split(name, part, "/")
        per_unit[part[1] "/" part[2], part[n]] = $4 / part[n]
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
    }' "$work/cases.txt" "$work/path.csv"
