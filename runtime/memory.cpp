#include "runtime/runtime_error.h"

#include <cstdlib>

namespace launcher {
namespace {

// "<what> <count><rest>", formatted on the stack and ended there.
[[noreturn]] void EndWithCount(BytesView what, std::size_t count, BytesView rest) {
    char text[160];
    std::size_t length = 0;
    for (const char c : what)
        text[length++] = c;
    char digits[24];
    std::size_t digitCount = 0;
    do {
        digits[digitCount++] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count != 0);
    while (digitCount > 0)
        text[length++] = digits[--digitCount];
    for (const char c : rest)
        text[length++] = c;
    EndWithRuntimeError(BytesView(text, length));
}

} // namespace

void* AllocateOrEnd(std::size_t bytes) { return ReallocateOrEnd(nullptr, bytes); }

void* ReallocateOrEnd(void* block, std::size_t bytes) {
    void* grown = std::realloc(block, bytes == 0 ? 1 : bytes);
    if (!grown)
        EndWithCount("Out of memory: ", bytes, " bytes could not be allocated");
    return grown;
}

void Release(void* block) noexcept { std::free(block); }

void EndForTooManyUnits(std::size_t count, std::size_t itemSize) {
    EndWithCount("Out of memory: a string or list of ", count,
                 itemSize == 1 ? " bytes cannot be held" : " items cannot be held");
}

} // namespace launcher
