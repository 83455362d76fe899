#include "runtime/crash_reporting.h"

#include "runtime/runtime_error.h"
#include "runtime/signal_line.h"

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace launcher {
namespace {

constexpr int kCaughtSignals[] = {SIGILL, SIGSEGV, SIGABRT, SIGTERM};

void WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Only async-signal-safe calls before the exit: stdio may hold the lock that
// the fault interrupted.
extern "C" void OnCaughtSignal(int signalNumber) {
    // One-shot: from here on each caught signal, this one included, has its
    // default action and is no longer held back, so that a second one while
    // the exit handlers run ends the process instead of waiting for ever.
    sigset_t caughtSet;
    sigemptyset(&caughtSet);
    for (int caught : kCaughtSignals) {
        std::signal(caught, SIG_DFL);
        sigaddset(&caughtSet, caught);
    }
    sigprocmask(SIG_UNBLOCK, &caughtSet, nullptr);

    const TSignalLine line = FormatSignalLine(signalNumber);
    WriteAll(STDOUT_FILENO, line.text, line.length);

    static constexpr char kText[] = "Received Signal";
    WriteAll(STDERR_FILENO, kText, sizeof kText - 1);
    // The normal exit path, so that exit handlers run; a fault during it now
    // meets the default action and ends the process.
    std::exit(kRuntimeErrorExitStatus);
}

} // namespace

void InstallCrashReporting() {
    struct sigaction action {};
    action.sa_handler = OnCaughtSignal;
    sigemptyset(&action.sa_mask);
    // All four are held back until the handler has reset them, so that no
    // second one can enter it half-way.
    for (int caught : kCaughtSignals)
        sigaddset(&action.sa_mask, caught);
    action.sa_flags = SA_RESETHAND;
    for (int caught : kCaughtSignals)
        sigaction(caught, &action, nullptr);
}

int RunUnderCrashReporting(int (*body)(int, char**), int argc, char** argv) {
    return body(argc, argv);
}

} // namespace launcher
