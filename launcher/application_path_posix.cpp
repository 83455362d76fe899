#include "launcher/application_path.h"

#include <unistd.h>

namespace launcher {

Text ReadSystemApplicationFile() {
    Bytes buffer(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return Text();
        // A result that fills the buffer may have been cut: read again.
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return FromBytes(buffer);
        }
        buffer.assign(buffer.size() * 2, '\0');
    }
}

Text ApplicationFileFromSystemName(Text name) { return name; }

} // namespace launcher
