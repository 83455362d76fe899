/*
 * Wraps getcwd, chdir and stat for byte-string names, reporting failure as an empty string or
 * false.
 */
#include "filesystem/platform.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher::platform {

std::string ReadWorkingDir() {
    std::string buffer(256, '\0');
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(buffer.find('\0'));
            return buffer;
        }
        // ERANGE means the buffer was too small, so it doubles from 256 to 512 and on; retrying
        // after another error might never end.
        if (errno != ERANGE)
            return std::string();
        buffer.assign(buffer.size() * 2, '\0');
    }
}

bool ChangeWorkingDir(const std::string& dir) { return chdir(dir.c_str()) == 0; }

bool StatPath(const std::string& path, TFileStatus& status) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return false;
    // Written only once stat has succeeded, so a failure leaves the caller's values untouched.
    status.mode = static_cast<std::uint16_t>(info.st_mode);
    status.size = static_cast<long long>(info.st_size);
    status.modifiedTime = static_cast<long long>(info.st_mtime);
    status.changedTime = static_cast<long long>(info.st_ctime);
    return true;
}

} // namespace launcher::platform
