// A program with the launcher's crash reporting, runtime errors and
// program paths, made to fail or report on demand:
//   win32_probe signal N           raise signal N
//   win32_probe abort              call abort()
//   win32_probe access-violation   write through a null pointer
//   win32_probe runtime-error      raise a runtime error
//   win32_probe huge-text          ask for a text larger than any memory
//   win32_probe stack-overflow     recurse until the stack runs out
//   win32_probe stack-guarantee    print the bytes of stack kept back for a
//                                  stack overflow's report
//   win32_probe signal-then-faulting-exit-handler
//                                  raise SIGTERM, with an exit handler that
//                                  faults should it run
//   win32_probe fault-then-faulting-exit-handler
//                                  fault, with an exit handler that faults
//                                  should it run
//   win32_probe application-file   print ApplicationFile and ApplicationDir
//   win32_probe open-url ADDRESS   hand ADDRESS to the platform's driver as
//                                  the launcher does, without first limiting
//                                  where libraries load from; 1 on failure
// Every exit handler that runs writes "exit handler ran\n" to standard
// output.
#include "launcher/application_path.h"
#include "runtime/crash_reporting.h"
#include "runtime/runtime_error.h"
#include "support/text_io.h"
#include "system/open_url.h"
#include "system/system_driver.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <io.h>
#include <new>
#include <string>
#include <windows.h>

namespace {

void Write(const char* text) { _write(1, text, static_cast<unsigned>(std::strlen(text))); }

void NoteExitHandler() { Write("exit handler ran\n"); }

void Fault() {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
}

volatile bool gDeeper = true;

// Each frame keeps 4 KiB live, so that the stack runs out in a few hundred.
int Recurse(int depth) {
    volatile char frame[4096];
    frame[0] = static_cast<char>(depth);
    if (!gDeeper)
        return frame[0];
    return Recurse(depth + 1) + frame[0];
}

int Probe(int argc, char** argv) {
    launcher::InstallCrashReporting();
    std::atexit(NoteExitHandler);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "signal" && argc > 2) {
        std::raise(std::atoi(argv[2]));
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "access-violation") {
        Fault();
    } else if (mode == "runtime-error") {
        launcher::Raise(launcher::TRuntimeException(u"Attempt to do the impossible"));
    } else if (mode == "huge-text") {
        launcher::Text huge;
        huge.reserve(std::size_t{1} << 42);
    } else if (mode == "stack-overflow") {
        return Recurse(0);
    } else if (mode == "stack-guarantee") {
        ULONG kept = 0; // 0 asks without changing it
        SetThreadStackGuarantee(&kept);
        std::printf("%lu\n", kept);
        std::fflush(stdout);
    } else if (mode == "signal-then-faulting-exit-handler") {
        std::atexit(Fault);
        std::raise(SIGTERM);
    } else if (mode == "fault-then-faulting-exit-handler") {
        std::atexit(Fault);
        Fault();
    } else if (mode == "application-file") {
        const launcher::Text file = launcher::ReadApplicationFile();
        const launcher::Bytes line = launcher::ToDisplayBytes(file) + "\n" +
                                     launcher::ToDisplayBytes(launcher::ApplicationDirOf(file)) +
                                     "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    } else if (mode == "open-url" && argc > 2) {
        launcher::TSystemDriver& driver = launcher::PlatformSystemDriver();
        return driver.OpenURL(launcher::BuildOpenAddress(launcher::FromBytes(argv[2]))) ? 0 : 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) { return launcher::RunUnderCrashReporting(Probe, argc, argv); }
