#include "runtime/runtime_error.h"

#include <cstdio>
#include <cstdlib>

namespace launcher {

void Raise(const TRuntimeException& error) { EndWithRuntimeError(TextView(error.Message())); }

void EndWithRuntimeError(TextView message) {
    // Through a buffer on the stack: the heap may be what failed.
    char bytes[256];
    while (!message.empty()) {
        const std::size_t count = message.size() < sizeof bytes ? message.size() : sizeof bytes;
        for (std::size_t i = 0; i < count; ++i)
            bytes[i] = DisplayByte(message[i]);
        if (std::fwrite(bytes, 1, count, stderr) != count)
            break;
        message = Part(message, count);
    }
    std::fflush(stderr);
    std::exit(kRuntimeErrorExitStatus);
}

void EndWithRuntimeError(BytesView message) {
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
    std::exit(kRuntimeErrorExitStatus);
}

} // namespace launcher
