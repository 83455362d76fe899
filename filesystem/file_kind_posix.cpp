// POSIX names are bytes: each byte is one unit of the Text, and a Text that
// holds a unit no byte can carry names nothing.
#include "filesystem/file_kind.h"

#include <sys/stat.h>

namespace launcher {

bool StatPath(TextView path, TFileStatus& status) {
    const auto bytes = ToBytes(path);
    struct stat info {};
    if (!bytes || stat(bytes->c_str(), &info) != 0)
        return false;
    status.mode = static_cast<std::uint16_t>(info.st_mode);
    status.size = static_cast<long long>(info.st_size);
    status.modifiedTime = static_cast<long long>(info.st_mtime);
    status.changedTime = static_cast<long long>(info.st_ctime);
    return true;
}

} // namespace launcher
