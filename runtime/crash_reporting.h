// Crash reporting: a caught fault ends the process audibly instead of
// silently.
#pragma once

namespace launcher {

// Installs the handler for SIGILL, SIGSEGV, SIGABRT and SIGTERM (and, where
// the platform has one, the process's unhandled-exception filter). A caught
// signal N writes "signal!:N\n" to standard output and "Received Signal" to
// standard error, with plain writes, and the process ends with status -1,
// as for an unhandled runtime error.
//   - Windows: it ends at once, without exit handlers, as after the filter's
//     "Unhandled Memory Exception Error"; stack is kept back on the calling
//     thread so that a stack overflow can still be reported.
//   - POSIX: it ends through the normal exit path. The handler is one-shot:
//     a second fault or caught signal while the process ends, the first
//     one's kind included, takes the default action.
void InstallCrashReporting();

// Calls body(argc, argv) so that a fault inside it that nothing handles
// reaches crash reporting as the platform defines it (on Windows, the
// unhandled-exception filter). C++ exceptions pass through unchanged.
int RunUnderCrashReporting(int (*body)(int, char**), int argc, char** argv);

} // namespace launcher
