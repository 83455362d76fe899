// The file system through the Windows C runtime's wide calls: names stay
// UTF-16 from the system to the program and back, whatever the code page.
#include "filesystem/platform.h"

#include <cerrno>
#include <direct.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace launcher::platform {
namespace {

// Windows paths end at 32767 characters: a larger need is no path.
constexpr std::size_t kLongestPath = 32767;

// `name` as the wide calls take it; nothing when it holds a zero, at which
// the system would read a shorter name than the one asked about.
std::optional<std::wstring> WideName(TextView name) {
    if (name.find(u'\0') != TextView::npos)
        return std::nullopt;
    return std::wstring(name.begin(), name.end());
}

} // namespace

Text ReadWorkingDirText() {
    std::wstring buffer(256, L'\0');
    for (;;) {
        if (_wgetcwd(buffer.data(), static_cast<int>(buffer.size())) != nullptr) {
            buffer.resize(buffer.find(L'\0'));
            return Text(buffer.begin(), buffer.end());
        }
        if (errno != ERANGE || buffer.size() > kLongestPath)
            return Text();
        buffer.assign(buffer.size() * 2, L'\0');
    }
}

bool ChangeWorkingDirText(TextView dir) {
    const auto wide = WideName(dir);
    return wide && _wchdir(wide->c_str()) == 0;
}

bool StatPathText(TextView path, TFileStatus& status) {
    const auto wide = WideName(path);
    struct _stat64 info {};
    if (!wide || _wstat64(wide->c_str(), &info) != 0)
        return false;
    status.mode = static_cast<std::uint16_t>(info.st_mode);
    status.size = static_cast<long long>(info.st_size);
    status.modifiedTime = static_cast<long long>(info.st_mtime);
    status.changedTime = static_cast<long long>(info.st_ctime);
    return true;
}

} // namespace launcher::platform
