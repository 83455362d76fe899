#include "launcher/platform.h"

#include "runtime/wide_text_win32.h"

#include <windows.h>

namespace launcher::platform {

Text ReadApplicationFile() {
    Text buffer(256, u'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, AsWide(buffer), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return Text();
        // A name that fills the buffer has been cut (and, before Vista, left
        // without its zero): read again into a larger one.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        // Windows paths end at 32767 characters: a larger need is no path.
        if (buffer.size() > 32767)
            return Text();
        buffer.assign(buffer.size() * 2, u'\0');
    }
}

} // namespace launcher::platform
