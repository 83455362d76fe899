// Runtime errors: a failure that an operation cannot express as a result
// ends the process where it is raised, with its text on standard error.
#pragma once

#include "runtime/text.h"

namespace launcher {

// A runtime error: the text it carries for the user.
class TRuntimeException {
public:
    explicit TRuntimeException(Text message) : message_(std::move(message)) {}

    const Text& Message() const noexcept { return message_; }

private:
    Text message_;
};

// Exit status of a process ended by a runtime error.
inline constexpr int kRuntimeErrorExitStatus = -1;

// Ends the process with `error`: its text is written to standard error as
// 8-bit bytes (units above 255 as "?", no line end added), standard error is
// flushed, and the process ends through the normal exit path with status
// -1, so that exit handlers still run. Nothing is allocated on the way, so
// that a failure to get memory is reported as well as any other.
[[noreturn]] void Raise(const TRuntimeException& error);

// The same end for a text at hand, such as one that could not be put in a
// TRuntimeException for want of memory.
[[noreturn]] void EndWithRuntimeError(TextView message);
[[noreturn]] void EndWithRuntimeError(BytesView message);

} // namespace launcher
