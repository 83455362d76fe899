// The working directory through the Windows C runtime's wide calls: names
// stay UTF-16 from the system to the program and back, whatever the code
// page.
#include "filesystem/working_dir.h"

#include "filesystem/path.h"
#include "runtime/wide_text_win32.h"

#include <cerrno>
#include <direct.h>

namespace launcher {
namespace {

// Windows paths end at 32767 characters: a larger need is no path.
constexpr std::size_t kLongestPath = 32767;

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

} // namespace launcher
