// Crash reporting: a caught fault ends the process audibly instead of
// silently.
#pragma once

namespace launcher {

// Installs the handler for SIGILL, SIGSEGV, SIGABRT and SIGTERM (and, where
// the platform has one, the process's unhandled-exception filter). A caught
// signal N writes "signal!:N\n" to standard output, then the process ends as
// an unhandled runtime error with the text "Received Signal". The handler is
// one-shot: a second fault or caught signal while the process ends, the
// first one's kind included, takes the default action.
void InstallCrashReporting();

// Calls body(argc, argv) so that a fault inside it that nothing handles
// reaches crash reporting as the platform defines it (on Windows, the
// unhandled-exception filter). C++ exceptions pass through unchanged.
int RunUnderCrashReporting(int (*body)(int, char**), int argc, char** argv);

} // namespace launcher
