// The line that crash reporting writes for a caught signal, built without
// allocating or locking so that a signal handler may build it.
#pragma once

#include <cstddef>

namespace launcher {

struct TSignalLine {
    char text[24];
    std::size_t length;
};

// "signal!:" + the signal number in decimal + "\n".
TSignalLine FormatSignalLine(int signalNumber) noexcept;

} // namespace launcher
