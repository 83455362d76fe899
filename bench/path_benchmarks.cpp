// Path and address work against the size of the input, from 64 units to
// 1 MiB, in the shapes that would show a cost that grows faster than the
// input: many short segments, many ".." segments, long names, many
// backslashes. Linear work shows as a flat time per input unit; the
// "unit_time" counter gives it in seconds per unit.
//
// Relative inputs resolve against the working directory, so run this from a
// directory of short depth. scripts/bench.sh does, in a fresh temporary
// directory, with glibc's malloc told to keep freed memory so that large
// cases time the work and not the kernel's page faults on fresh memory.
#include "filesystem/path.h"
#include "filesystem/working_dir.h"
#include "system/open_url.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace launcher {
namespace {

constexpr std::int64_t kSmallest = 64;
constexpr std::int64_t kLargest = std::int64_t{1} << 20;

enum class TShape { kShortSegments, kDotDotSegments, kLongNames, kBackslashes };

struct TShapeName {
    TShape shape;
    const char* name;
};

constexpr TShapeName kShapes[] = {
    {TShape::kShortSegments, "short_segments"},
    {TShape::kDotDotSegments, "dotdot_segments"},
    {TShape::kLongNames, "long_names"},
    {TShape::kBackslashes, "backslashes"},
};

void AppendUntil(Text& path, TextView piece, std::size_t size) {
    while (path.size() < size)
        path.append(piece);
}

// A relative path of exactly `size` units.
Text MakePath(TShape shape, std::size_t size) {
    Text path;
    path.reserve(size + 256);
    switch (shape) {
    case TShape::kShortSegments:
        AppendUntil(path, u"ab/", size);
        break;
    case TShape::kDotDotSegments:
        // Deep down, then all the way back up and beyond the root, so that
        // every ".." cuts a long resolved path.
        AppendUntil(path, u"ab/", size / 2);
        AppendUntil(path, u"../", size);
        break;
    case TShape::kLongNames:
        AppendUntil(path, Text(250, u'n') + u"/", size);
        break;
    case TShape::kBackslashes:
        AppendUntil(path, u"ab\\", size);
        break;
    }
    path.resize(size);
    return path;
}

void Measure(benchmark::State& state, std::size_t size) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
    state.counters["unit_time"] = benchmark::Counter(static_cast<double>(size),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void CleanPathBenchmark(benchmark::State& state, TShape shape) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const Text input = MakePath(shape, size);
    for (auto _ : state) {
        Text path = input;
        CleanPath(path, false);
        benchmark::DoNotOptimize(path);
    }
    Measure(state, size);
}

void AbsolutePathBenchmark(benchmark::State& state, TShape shape) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const Text input = MakePath(shape, size);
    for (auto _ : state) {
        Text resolved = AbsolutePath(input);
        benchmark::DoNotOptimize(resolved);
    }
    Measure(state, size);
}

void BuildOpenAddressBenchmark(benchmark::State& state, TShape shape) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const Text input = MakePath(shape, size);
    for (auto _ : state) {
        TOpenAddress address = BuildOpenAddress(input);
        benchmark::DoNotOptimize(address);
    }
    Measure(state, size);
}

using TBenchmarkFunction = void (*)(benchmark::State&, TShape);

void RegisterAll() {
    const struct {
        const char* name;
        TBenchmarkFunction function;
    } operations[] = {
        {"CleanPath", CleanPathBenchmark},
        {"AbsolutePath", AbsolutePathBenchmark},
        {"BuildOpenAddress", BuildOpenAddressBenchmark},
    };
    for (const auto& operation : operations)
        for (const auto& shape : kShapes)
            benchmark::RegisterBenchmark((std::string(operation.name) + "/" + shape.name).c_str(),
                                         operation.function, shape.shape)
                ->RangeMultiplier(4)
                ->Range(kSmallest, kLargest)
                // The least disturbed repetition, on a machine shared with
                // other work.
                ->ComputeStatistics("min", [](const std::vector<double>& values) {
                    return *std::min_element(values.begin(), values.end());
                });
}

} // namespace
} // namespace launcher

int main(int argc, char** argv) {
    launcher::RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
