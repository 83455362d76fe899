// A program with the launcher's crash reporting and runtime-error handling,
// made to fail on demand:
//   crash_probe signal N      raise signal N
//   crash_probe wait          print "ready" and wait for a signal
//   crash_probe allocate      print "ready", then allocate and free memory
//                             for ever, and print through stdio, until a
//                             signal comes; an exit handler allocates too
//   crash_probe segv          dereference a null pointer
//   crash_probe recurse       call itself until the stack runs out
//   crash_probe runtime-error throw a TRuntimeException nothing catches
//   crash_probe bad-alloc     throw std::bad_alloc
//   crash_probe terminate     std::terminate with a runtime error in flight
// With CRASH_PROBE_THROW_AT_START set, a static initialiser throws before
// main, when no handler of the program has been set yet.
// Every exit handler that runs writes "exit handler ran\n" to standard output.
#include "runtime/crash_reporting.h"
#include "runtime/runtime_error.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void NoteExitHandler() {
    static constexpr char kLine[] = "exit handler ran\n";
    [[maybe_unused]] auto ignored = write(STDOUT_FILENO, kLine, sizeof kLine - 1);
}

const bool kThrewAtStart = [] {
    if (std::getenv("CRASH_PROBE_THROW_AT_START"))
        throw launcher::TRuntimeException(u"Thrown before main");
    return false;
}();

[[noreturn]] void TerminateInFlight() noexcept {
    try {
        throw launcher::TRuntimeException(u"Escaped a noexcept function");
    } catch (...) {
        std::terminate();
    }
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
        throw launcher::TRuntimeException(u"Attempt to do the impossible");
    } else if (mode == "terminate") {
        TerminateInFlight();
    } else if (mode == "bad-alloc") {
        throw std::bad_alloc();
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) { return launcher::RunWithRuntimeErrorHandling(Probe, argc, argv); }
