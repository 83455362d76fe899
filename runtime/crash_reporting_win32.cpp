// Crash reporting on Windows: the C runtime's signals, as on POSIX, and the
// process's unhandled-exception filter for faults that are structured
// exceptions (an access violation, an illegal instruction, a stack
// overflow, ...).
//
// Both report with plain writes to the standard handles and end the process
// at once: the fault may have left the heap, the C runtime's locks and
// buffers or the loader in any state, so neither exit handlers nor library
// clean-up run after it.
#include "runtime/crash_reporting.h"

#include "runtime/runtime_error.h"
#include "runtime/signal_line.h"

#include <csignal>
#include <windows.h>

namespace launcher {
namespace {

// The Windows C runtime's numbers: SIGILL 4, SIGSEGV 11, SIGTERM 15 and
// SIGABRT 22.
constexpr int kCaughtSignals[] = {SIGILL, SIGSEGV, SIGABRT, SIGTERM};

// Stack kept back on the main thread for reporting a stack overflow: the
// exception's dispatch, the filters and the write all run on what is left
// past the guard page.
constexpr ULONG kStackKeptForCrashReport = 64 * 1024;

// Set once the process has begun to end for a crash, by either path.
volatile LONG gEnding = 0;

// WriteFile on the standard handle itself: no C runtime lock or buffer,
// which the fault may have interrupted while held.
void WriteToStandardHandle(DWORD which, const char* data, DWORD size) {
    const HANDLE handle = GetStdHandle(which);
    while (size > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, data, size, &written, nullptr) || written == 0)
            return;
        data += written;
        size -= written;
    }
}

// Ends the process with `status` and nothing run after: no exit handlers,
// no library detach.
[[noreturn]] void EndAtOnce(UINT status) {
    TerminateProcess(GetCurrentProcess(), status);
    // Not reached: a process cannot fail to end itself.
    ExitProcess(status);
}

extern "C" void OnCaughtSignal(int signalNumber) {
    InterlockedExchange(&gEnding, 1);

    // The line as the C runtime's text mode would write it: "\n" as "\r\n".
    const TSignalLine line = FormatSignalLine(signalNumber);
    WriteToStandardHandle(STD_OUTPUT_HANDLE, line.text, static_cast<DWORD>(line.length - 1));
    WriteToStandardHandle(STD_OUTPUT_HANDLE, "\r\n", 2);

    static constexpr char kText[] = "Received Signal";
    WriteToStandardHandle(STD_ERROR_HANDLE, kText, sizeof kText - 1);
    EndAtOnce(static_cast<UINT>(kRuntimeErrorExitStatus));
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
    // A fault in the report itself ends the process with its code, as
    // Windows would, without the error-reporting dialog.
    if (InterlockedExchange(&gEnding, 1) != 0)
        EndAtOnce(exception->ExceptionRecord->ExceptionCode);
    static constexpr char kText[] = "Unhandled Memory Exception Error";
    WriteToStandardHandle(STD_ERROR_HANDLE, kText, sizeof kText - 1);
    EndAtOnce(static_cast<UINT>(kRuntimeErrorExitStatus));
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
    ULONG kept = kStackKeptForCrashReport;
    SetThreadStackGuarantee(&kept);
    for (int caught : kCaughtSignals)
        std::signal(caught, OnCaughtSignal);
    SetUnhandledExceptionFilter(OnUnhandledException);
}

// The call of `body` lies inside a structured-exception scope handled by
// __C_specific_handler, with LauncherProgramFrameFilter as its filter (the
// form mingw-w64's own start-up uses). The "nop" keeps the call's return
// address inside the scope. The function sits in ".text" itself, whatever
// the section flags, because the scope's data ends by switching back there,
// and is never inlined or cloned, even by link-time optimisation, since its
// labels may exist only once.
__attribute__((noipa, section(".text"))) int RunUnderCrashReporting(int (*body)(int, char**),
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
