/*
 * Formats the number by hand into a fixed buffer returned by value, with no library calls.
 */
#include "runtime/signal_line.h"

namespace launcher {

TSignalLine FormatSignalLine(int signalNumber) noexcept {
    TSignalLine line{"signal!:", 8};
    char digits[12];
    std::size_t count = 0;
    unsigned value = static_cast<unsigned>(signalNumber);
    // Runs at least once, so 0 gives "0"; 15 is stored as 5, 1 and copied out in reverse.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
        line.text[line.length++] = digits[--count];
    line.text[line.length++] = '\n';
    return line;
}

} // namespace launcher
