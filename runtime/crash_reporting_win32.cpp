// Crash reporting on Windows: the C runtime's signals, as on POSIX, and the
// process's unhandled-exception filter for faults that are structured
// exceptions (an access violation, an illegal instruction, ...).
#include "runtime/crash_reporting.h"

#include "runtime/runtime_error.h"
#include "runtime/signal_line.h"

#include <csignal>
#include <cstdlib>
#include <io.h>
#include <windows.h>

namespace launcher {
namespace {

// The Windows C runtime's numbers: SIGILL 4, SIGSEGV 11, SIGTERM 15 and
// SIGABRT 22.
constexpr int kCaughtSignals[] = {SIGILL, SIGSEGV, SIGABRT, SIGTERM};

// Set once the process has begun to end for a crash, by either path.
volatile LONG gEnding = 0;

// The C runtime's low-level write: no stdio lock, which the fault may have
// interrupted while it was held.
void WriteAll(int fd, const char* data, unsigned size) {
    while (size > 0) {
        const int written = _write(fd, data, size);
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<unsigned>(written);
    }
}

// One-shot: once the process ends for a crash, a further signal takes the
// C runtime's default action.
void ResetSignals() {
    for (int caught : kCaughtSignals)
        std::signal(caught, SIG_DFL);
}

extern "C" void OnCaughtSignal(int signalNumber) {
    ResetSignals();
    InterlockedExchange(&gEnding, 1);

    const TSignalLine line = FormatSignalLine(signalNumber);
    WriteAll(1, line.text, static_cast<unsigned>(line.length));

    static constexpr char kText[] = "Received Signal";
    WriteAll(2, kText, sizeof kText - 1);
    // The normal exit path, so that exit handlers run.
    std::exit(kRuntimeErrorExitStatus);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
    // A further unhandled exception while the process ends for a crash
    // (an exit handler that faults) ends it at once with its code, as
    // Windows would, without the error-reporting dialog.
    if (InterlockedExchange(&gEnding, 1) != 0)
        TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    ResetSignals();
    static constexpr char kText[] = "Unhandled Memory Exception Error";
    WriteAll(2, kText, sizeof kText - 1);
    std::exit(kRuntimeErrorExitStatus);
}

// GCC's C++ exceptions ("GCC" in the low bytes): these are the runtime's own
// to catch.
bool IsCxxException(DWORD code) { return (code & 0x00FFFFFF) == 0x00474343; }

} // namespace

// The filter of the frame that RunUnderCrashReporting puts around the
// program: an exception that nothing inside took goes to the process's
// unhandled-exception filter.
//
// Without this frame it would not get there: mingw-w64's x64 start-up runs
// main inside a frame whose filter turns an access violation into a call of
// the SIGSEGV handler when one is installed (as the Microsoft C runtime's
// _XcptFilter does), so the fault would be reported as "signal!:11".
extern "C" __attribute__((used)) LONG LauncherProgramFrameFilter(EXCEPTION_POINTERS* exception,
                                                                 void*) {
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    if (IsCxxException(code))
        return EXCEPTION_CONTINUE_SEARCH;
    const LONG action = UnhandledExceptionFilter(exception);
    // "Execute the handler" means, at the top, ending the process.
    if (action == EXCEPTION_EXECUTE_HANDLER)
        TerminateProcess(GetCurrentProcess(), code);
    return action;
}

void InstallCrashReporting() {
    for (int caught : kCaughtSignals)
        std::signal(caught, OnCaughtSignal);
    SetUnhandledExceptionFilter(OnUnhandledException);
}

// The call of `body` lies inside a structured-exception scope handled by
// __C_specific_handler, with LauncherProgramFrameFilter as its filter (the
// form mingw-w64's own start-up uses). The "nop" keeps the call's return
// address inside the scope. The function sits in ".text" itself, whatever
// the section flags, because the scope's data ends by switching back there.
__attribute__((noinline, section(".text"))) int RunUnderCrashReporting(int (*body)(int, char**),
                                                                       int argc, char** argv) {
    int result;
    // The memory clobbers keep the call between the two labels.
    asm volatile("\t.Llauncher_scope_begin:\n" ::: "memory");
    result = body(argc, argv);
    asm volatile("\tnop\n"
                 "\t.Llauncher_scope_end: nop\n"
                 "\t.seh_handler __C_specific_handler, @except\n"
                 "\t.seh_handlerdata\n"
                 "\t.long 1\n"
                 "\t.rva .Llauncher_scope_begin, .Llauncher_scope_end, "
                 "LauncherProgramFrameFilter, .Llauncher_scope_end\n"
                 "\t.text\n" ::
                     : "memory");
    return result;
}

} // namespace launcher
