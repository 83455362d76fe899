// POSIX names are bytes: each byte is one unit of the Text, and a Text that
// holds a unit no byte can carry names nothing.
#include "filesystem/working_dir.h"

#include <cerrno>
#include <unistd.h>

namespace launcher {

Text ReadWorkingDir() {
    Bytes buffer(256, '\0');
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(buffer.find('\0'));
            return FromBytes(buffer);
        }
        if (errno != ERANGE)
            return Text();
        buffer.assign(buffer.size() * 2, '\0');
    }
}

// Always absolute, and "/" is its only separator: CleanPath would change
// nothing but the "\" bytes, which belong to the names.
Text WorkingDirPath(TextView reported) { return Text(reported); }

bool ChangeWorkingDir(TextView dir) {
    const auto bytes = ToBytes(dir);
    return bytes && chdir(bytes->c_str()) == 0;
}

} // namespace launcher
