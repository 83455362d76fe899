// Whether what the process writes to a handle reaches anyone. The shell is
// let show its own error box only to a process whose standard error does
// not.
#pragma once

#include <windows.h>

namespace launcher {

// True for a disk file or a pipe (a script, a build job, a parent reading
// it) and for a console. False for NUL and every other character device, for
// no handle, an invalid one, and a value that names no open handle.
bool HandleReachesAReader(HANDLE handle);

} // namespace launcher
