#include "system/standard_error_win32.h"

namespace launcher {

bool HandleReachesAReader(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return false;
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
    case FILE_TYPE_PIPE:
        return true;
    case FILE_TYPE_CHAR: {
        // A console answers; NUL, a serial port or a printer does not.
        DWORD mode = 0;
        return GetConsoleMode(handle, &mode) != FALSE;
    }
    default:
        // Unknown, or no open handle at all.
        return false;
    }
}

} // namespace launcher
