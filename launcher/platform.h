// The operating system's side of finding the running program. One
// implementation per platform: application_file_win32.cpp reads the wide
// name as it stands; application_file_posix.cpp, whose names are bytes,
// makes each byte one unit.
#pragma once

#include "runtime/text.h"

namespace launcher::platform {

// The full path of the running program file as the system reports it, read
// whole; empty when it cannot be read.
Text ReadApplicationFile();

} // namespace launcher::platform
