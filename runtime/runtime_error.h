// Runtime errors and the end of the process when nothing catches one.
#pragma once

#include "runtime/text.h"

#include <exception>
#include <string>

namespace launcher {

// An error raised by the runtime, carrying a text for the user.
class TRuntimeException : public std::exception {
public:
    explicit TRuntimeException(Text message);

    const Text& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return bytes_.c_str(); }

private:
    Text message_;
    std::string bytes_;
};

// Exit status of a process ended by an unhandled runtime error.
inline constexpr int kRuntimeErrorExitStatus = -1;

// Writes `message` to standard error as it stands (no line end added),
// flushes it and ends the process through the normal exit path with status
// -1, so that exit handlers still run.
[[noreturn]] void EndWithRuntimeError(TextView message);

// The terminate handler: ends the process as an unhandled runtime error
// with the text of the exception in flight, if any.
[[noreturn]] void EndOnTerminate();

// Runs `body` so that any exception that escapes it, a TRuntimeException or
// any other, ends the process as an unhandled runtime error with its text.
// Also covers exceptions that reach std::terminate outside `body`.
int RunWithRuntimeErrorHandling(int (*body)(int, char**), int argc, char** argv);

} // namespace launcher
