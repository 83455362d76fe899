// Crash reporting: a caught fault ends the process audibly instead of
// silently.
#pragma once

namespace launcher {

// Installs the handler for SIGILL, SIGSEGV, SIGABRT and SIGTERM (and, where
// the platform has one, the process's unhandled-exception filter). A caught
// signal N writes "signal!:N\n" to standard output and "Received Signal" to
// standard error with plain writes, and ends the process with status -1 at
// once: no exit handler runs and stdio is not flushed, since the fault may
// have come in the middle of either. A fault inside the handler takes the
// default action. A stack overflow is reported too: on POSIX the handler
// runs on a stack of its own (the calling thread's alternate signal stack);
// on Windows, stack is kept back on the calling thread.
void InstallCrashReporting();

// POSIX, in a child between fork and exec: the signals crash reporting
// catches get their default action back, so that one sent to the child
// ends it as it would any other process, rather than as a crash report on
// the launcher's streams. Only async-signal-safe calls.
void PutCaughtSignalsToDefault();

// Calls body(argc, argv) so that a fault inside it that nothing handles
// reaches crash reporting as the platform defines it (on Windows, the
// unhandled-exception filter). C++ exceptions pass through unchanged.
int RunUnderCrashReporting(int (*body)(int, char**), int argc, char** argv);

} // namespace launcher
