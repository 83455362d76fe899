// A program with the launcher's crash reporting and runtime-error handling,
// made to fail on demand:
//   crash_probe signal N      raise signal N
//   crash_probe wait          print "ready" and wait for a signal
//   crash_probe allocate      print "ready", then allocate and free memory
//                             for ever, and print through stdio, until a
//                             signal comes; an exit handler allocates too
//   crash_probe segv          dereference a null pointer
//   crash_probe recurse       call itself until the stack runs out
//   crash_probe runtime-error raise a runtime error
//   crash_probe wide-error    raise one whose text holds units above 255
//   crash_probe exhaust       take all the memory a lowered address-space
//                             limit leaves, so that the end finds none
// With CRASH_PROBE_RAISE_AT_START set, a static initialiser raises a runtime
// error before main.
// Every exit handler that runs writes "exit handler ran\n" to standard output.
#include "runtime/crash_reporting.h"
#include "runtime/runtime_error.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

void NoteExitHandler() {
    static constexpr char kLine[] = "exit handler ran\n";
    [[maybe_unused]] auto ignored = write(STDOUT_FILENO, kLine, sizeof kLine - 1);
}

const bool kRaisedAtStart = [] {
    if (std::getenv("CRASH_PROBE_RAISE_AT_START"))
        launcher::Raise(launcher::TRuntimeException(u"Raised before main"));
    return false;
}();

// Memory runs out and stays out: the address space is capped a little above
// what the process holds, and the program's strings take what is left.
[[noreturn]] void ExhaustMemory() {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1)
            pages = 0;
        std::fclose(statm);
    }
    limit.rlim_cur =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (16 << 20);
    setrlimit(RLIMIT_AS, &limit);
    static std::vector<launcher::Bytes> held(4096);
    for (std::size_t round = 0;; ++round)
        held[round % held.size()].reserve(1 << 16);
}

// Each call keeps a frame the compiler can neither drop nor reuse: the
// stack runs out.
volatile bool gGoDeeper = true;

[[gnu::noinline]] int RecurseForEver(int depth) {
    volatile char frame[256];
    frame[0] = static_cast<char>(depth);
    if (!gGoDeeper)
        return frame[0];
    return RecurseForEver(depth + 1) + frame[0];
}

// Freed by the exit handlers, as a program's own objects are.
std::vector<std::unique_ptr<char[]>> gBlocks(64);

void AllocateInExit() { delete[] new char[std::rand() % 4096 + 1]; }

// Keeps the heap and stdio busy, so that a signal comes in the middle of
// their work and a handler that used either would meet them half done.
[[noreturn]] void AllocateForEver() {
    std::atexit(AllocateInExit);
    for (unsigned round = 0;; ++round) {
        gBlocks[round % gBlocks.size()].reset(new char[(round * 7919) % 8192 + 1]);
        if (round % 64 == 0)
            std::fprintf(stderr, "%s", "");
    }
}

int Probe(int argc, char** argv) {
    launcher::InstallCrashReporting();
    std::atexit(NoteExitHandler);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "signal" && argc > 2) {
        std::raise(std::atoi(argv[2]));
    } else if (mode == "wait" || mode == "allocate") {
        static constexpr char kReady[] = "ready\n";
        [[maybe_unused]] auto ignored = write(STDOUT_FILENO, kReady, sizeof kReady - 1);
        if (mode == "allocate")
            AllocateForEver();
        for (;;)
            pause();
    } else if (mode == "segv") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    } else if (mode == "recurse") {
        return RecurseForEver(0);
    } else if (mode == "runtime-error") {
        launcher::Raise(launcher::TRuntimeException(u"Attempt to do the impossible"));
    } else if (mode == "wide-error") {
        launcher::Raise(launcher::TRuntimeException(u"Caf\u00E9 \u30B2\u30FC\u30E0"));
    } else if (mode == "exhaust") {
        ExhaustMemory();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) { return launcher::RunUnderCrashReporting(Probe, argc, argv); }
