// POSIX names are bytes: each byte is one unit of the Text, and a Text that
// holds a unit no byte can carry names nothing.
#include "filesystem/platform.h"

namespace launcher::platform {

Text ReadWorkingDirText() { return FromBytes(ReadWorkingDir()); }

bool ChangeWorkingDirText(TextView dir) {
    const auto bytes = ToBytes(dir);
    return bytes && ChangeWorkingDir(*bytes);
}

bool StatPathText(TextView path, TFileStatus& status) {
    const auto bytes = ToBytes(path);
    return bytes && StatPath(*bytes, status);
}

} // namespace launcher::platform
