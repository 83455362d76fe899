#include "runtime/crash_reporting.h"

#include "runtime/runtime_error.h"
#include "runtime/signal_line.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace launcher {
namespace {

constexpr int kCaughtSignals[] = {SIGILL, SIGSEGV, SIGABRT, SIGTERM};

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Only async-signal-safe calls: the signal may have interrupted malloc or
// stdio with its lock held, so the handler writes with write(2) and ends
// with _exit, without exit handlers or flushing stdio. Kept out of
// AddressSanitizer's instrumentation for the same reason: before a call that
// does not return, its runtime looks up the thread's stack when it runs on
// the alternate one, which allocates.
extern "C" __attribute__((no_sanitize("address"))) void OnCaughtSignal(int signalNumber) {
    const TSignalLine line = FormatSignalLine(signalNumber);
    WriteAll(STDOUT_FILENO, line.text, line.length);

    static constexpr char kText[] = "Received Signal";
    WriteAll(STDERR_FILENO, kText, sizeof kText - 1);
    _exit(kRuntimeErrorExitStatus);
}

// The handler's own stack: a stack overflow leaves none on the thread's,
// and without one the kernel could only kill the process silently. In
// zero-filled storage, so that it costs no page until a signal uses it.
alignas(64) char gSignalStack[64 * 1024];

} // namespace

void InstallCrashReporting() {
    stack_t signalStack{};
    signalStack.ss_sp = gSignalStack;
    signalStack.ss_size = sizeof gSignalStack;
    // Should it be refused, SA_ONSTACK is ignored and the thread's stack used.
    sigaltstack(&signalStack, nullptr);

    struct sigaction action {};
    action.sa_handler = OnCaughtSignal;
    sigemptyset(&action.sa_mask);
    // The others are held back while it runs; a fault inside it meets the
    // default action instead of entering it again.
    for (int caught : kCaughtSignals)
        sigaddset(&action.sa_mask, caught);
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    for (int caught : kCaughtSignals)
        sigaction(caught, &action, nullptr);
}

void PutCaughtSignalsToDefault() {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int caught : kCaughtSignals)
        sigaction(caught, &byDefault, nullptr);
}

int RunUnderCrashReporting(int (*body)(int, char**), int argc, char** argv) {
    return body(argc, argv);
}

} // namespace launcher
