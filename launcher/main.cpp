// Process entry. The command line is accepted and ignored.
#include "launcher/launch.h"
#include "runtime/crash_reporting.h"
#include "runtime/library_search.h"

int main(int argc, char** argv) {
    // First: every later step may load a library by name.
    launcher::LimitLibrarySearchToSystem();
    return launcher::RunUnderCrashReporting(launcher::RunLauncher, argc, argv);
}
