// Pieces of the C++ runtime replaced for the launcher's programs, which run
// on one thread and end every failure as a runtime error. Each one keeps a
// part of the runtime out of the program (on Windows some 70 KB between
// them). Linked into the launcher programs only, never into a library.
#include "runtime/runtime_error.h"

#include <new>

// The library's own failures (a string or vector asked to outgrow its
// bound, an index out of range). Its versions build their exceptions with a
// second string type and its formatting; these end the same way, as an
// unhandled runtime error with the library's text, through
// RunWithRuntimeErrorHandling.
namespace std {

void __throw_bad_alloc() { throw bad_alloc(); }

void __throw_bad_array_new_length() { throw bad_array_new_length(); }

void __throw_length_error(const char* what) {
    throw launcher::TRuntimeException(launcher::FromBytes(what));
}

void __throw_logic_error(const char* what) {
    throw launcher::TRuntimeException(launcher::FromBytes(what));
}

// The text is the library's format as it stands: the positions are left
// out rather than formatted.
void __throw_out_of_range_fmt(const char* format, ...) {
    throw launcher::TRuntimeException(launcher::FromBytes(format));
}

} // namespace std

// The exception state of the one thread. The runtime's keeps one per thread
// in emulated thread-local storage, which brings the threads library.
namespace __cxxabiv1 {

// The runtime's layout (x86 and x86-64): the exceptions caught and not yet
// ended, innermost first, and how many are thrown and not yet caught.
struct __cxa_eh_globals {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
};

namespace {
__cxa_eh_globals gExceptionState{};
} // namespace

extern "C" __cxa_eh_globals* __cxa_get_globals() noexcept { return &gExceptionState; }
extern "C" __cxa_eh_globals* __cxa_get_globals_fast() noexcept { return &gExceptionState; }

} // namespace __cxxabiv1
