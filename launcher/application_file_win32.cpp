#include "launcher/platform.h"

#include <string>
#include <windows.h>

namespace launcher::platform {

std::string ReadApplicationFile() {
    std::string buffer(256, '\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return std::string();
        // A name that fills the buffer has been cut (and, before Vista, left
        // without its zero): read again into a larger one.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        // Windows paths end at 32767 characters: a larger need is no path.
        if (buffer.size() > 65536)
            return std::string();
        buffer.assign(buffer.size() * 2, '\0');
    }
}

} // namespace launcher::platform
