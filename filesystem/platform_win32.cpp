// The file system through the Windows C runtime's wide calls: names stay
// UTF-16 from the system to the program and back, whatever the code page.
#include "filesystem/platform.h"

#include "filesystem/path.h"

#include "runtime/wide_text_win32.h"

#include <cerrno>
#include <direct.h>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace launcher::platform {
namespace {

// Windows paths end at 32767 characters: a larger need is no path.
constexpr std::size_t kLongestPath = 32767;

// `name` as the wide calls take it, ended by a zero; nothing when it holds
// one already, at which the system would read a shorter name than the one
// asked about.
std::optional<Text> ZeroEndedName(TextView name) {
    if (name.find(u'\0') != TextView::npos)
        return std::nullopt;
    return Text(name);
}

} // namespace

Text ReadWorkingDir() {
    Text buffer(256, u'\0');
    for (;;) {
        if (_wgetcwd(AsWide(buffer), static_cast<int>(buffer.size())) != nullptr) {
            buffer.resize(buffer.find(u'\0'));
            return buffer;
        }
        if (errno != ERANGE || buffer.size() > kLongestPath)
            return Text();
        buffer.assign(buffer.size() * 2, u'\0');
    }
}

Text WorkingDirPath(TextView reported) { return WorkingDirFrom(reported); }

bool ChangeWorkingDir(TextView dir) {
    const auto name = ZeroEndedName(dir);
    return name && _wchdir(AsWide(*name)) == 0;
}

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

} // namespace launcher::platform
