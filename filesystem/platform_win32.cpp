// The file system through the Windows C runtime.
#include "filesystem/platform.h"

#include <cerrno>
#include <direct.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace launcher::platform {

std::string ReadWorkingDir() {
    std::string buffer(256, '\0');
    for (;;) {
        if (_getcwd(buffer.data(), static_cast<int>(buffer.size())) != nullptr) {
            buffer.resize(buffer.find('\0'));
            return buffer;
        }
        // Windows paths end at 32767 characters: a larger need is no path.
        if (errno != ERANGE || buffer.size() > 65536)
            return std::string();
        buffer.assign(buffer.size() * 2, '\0');
    }
}

bool ChangeWorkingDir(const std::string& dir) { return _chdir(dir.c_str()) == 0; }

bool StatPath(const std::string& path, TFileStatus& status) {
    struct _stat64 info {};
    if (_stat64(path.c_str(), &info) != 0)
        return false;
    status.mode = static_cast<std::uint16_t>(info.st_mode);
    status.size = static_cast<long long>(info.st_size);
    status.modifiedTime = static_cast<long long>(info.st_mtime);
    status.changedTime = static_cast<long long>(info.st_ctime);
    return true;
}

} // namespace launcher::platform
