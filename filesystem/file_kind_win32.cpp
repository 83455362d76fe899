// File status through the Windows C runtime's wide calls: names stay
// UTF-16 from the system to the program and back, whatever the code page.
#include "filesystem/file_kind.h"

#include "runtime/wide_text_win32.h"

#include <sys/stat.h>
#include <sys/types.h>

namespace launcher {

bool StatPath(TextView path, TFileStatus& status) {
    const auto name = ZeroEndedName(path);
    struct _stat64 info {};
    if (!name || _wstat64(AsWide(*name), &info) != 0)
        return false;
    status.mode = static_cast<std::uint16_t>(info.st_mode);
    status.size = static_cast<long long>(info.st_size);
    status.modifiedTime = static_cast<long long>(info.st_mtime);
    status.changedTime = static_cast<long long>(info.st_ctime);
    return true;
}

} // namespace launcher
