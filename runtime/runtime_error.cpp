#include "runtime/runtime_error.h"

#include "runtime/crash_reporting.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace launcher {

TRuntimeException::TRuntimeException(Text message)
    : message_(std::move(message)), bytes_(ToDisplayBytes(message_)) {}

void EndWithRuntimeError(TextView message) {
    const std::string bytes = ToDisplayBytes(message);
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
    std::exit(kRuntimeErrorExitStatus);
}

namespace {

// The text of an exception in flight, whatever its type.
Text MessageOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TRuntimeException& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return FromBytes(e.what());
    } catch (...) {
        return u"Unknown exception";
    }
}

} // namespace

[[noreturn]] void EndOnTerminate() {
    if (auto error = std::current_exception())
        EndWithRuntimeError(MessageOf(error));
    EndWithRuntimeError(u"Unhandled exception");
}

int RunWithRuntimeErrorHandling(int (*body)(int, char**), int argc, char** argv) {
    std::set_terminate(EndOnTerminate);
    try {
        return RunUnderCrashReporting(body, argc, argv);
    } catch (...) {
        EndWithRuntimeError(MessageOf(std::current_exception()));
    }
}

} // namespace launcher

// The C++ runtime's own default terminate handler prints a demangled type
// name and so links a whole demangler into the program (some 40 KB, a fifth
// of the Windows launcher). This one replaces it: an exception that reaches
// std::terminate before RunWithRuntimeErrorHandling has set its handler ends
// the process the same way.
namespace __gnu_cxx {
void __verbose_terminate_handler() { launcher::EndOnTerminate(); }
} // namespace __gnu_cxx
