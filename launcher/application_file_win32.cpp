#include "launcher/platform.h"

#include <string>
#include <windows.h>

namespace launcher::platform {

Text ReadApplicationFileText() {
    std::wstring buffer(256, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return Text();
        // A name that fills the buffer has been cut (and, before Vista, left
        // without its zero): read again into a larger one.
        if (length < buffer.size())
            return Text(buffer.begin(), buffer.begin() + length);
        // Windows paths end at 32767 characters: a larger need is no path.
        if (buffer.size() > 32767)
            return Text();
        buffer.assign(buffer.size() * 2, L'\0');
    }
}

} // namespace launcher::platform
