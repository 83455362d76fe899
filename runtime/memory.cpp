#include "runtime/runtime_error.h"

#include <cstdlib>
#include <cstring>

namespace launcher {

// The text is formatted on the stack: the heap is what failed.
void EndForLackOfMemory(std::size_t bytes) {
    constexpr BytesView kStart = "Out of memory: ";
    constexpr BytesView kEnd = " bytes could not be allocated";
    char text[kStart.size() + 20 + kEnd.size()];
    char* end = text + kStart.size() + 20;
    char* at = end;
    do {
        *--at = static_cast<char>('0' + bytes % 10);
        bytes /= 10;
    } while (bytes != 0);
    at -= kStart.size();
    std::memcpy(at, kStart.data(), kStart.size());
    std::memcpy(end, kEnd.data(), kEnd.size());
    EndWithRuntimeError(BytesView(at, static_cast<std::size_t>(end + kEnd.size() - at)));
}

void* AllocateOrEnd(std::size_t bytes) { return ReallocateOrEnd(nullptr, bytes); }

void* ReallocateOrEnd(void* block, std::size_t bytes) {
    void* grown = std::realloc(block, bytes == 0 ? 1 : bytes);
    if (!grown)
        EndForLackOfMemory(bytes);
    return grown;
}

void Release(void* block) noexcept { std::free(block); }

} // namespace launcher
