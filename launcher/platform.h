// The operating system's side of finding the running program. One
// implementation per platform: application_file_win32.cpp reads the wide
// name as it stands; on POSIX, whose names are bytes,
// application_file_text_posix.cpp makes each byte of the byte call below
// one unit.
#pragma once

#include "runtime/text.h"

#include <string>

namespace launcher::platform {

// The full path of the running program file as the system reports it, read
// whole; empty when it cannot be read.
Text ReadApplicationFileText();

// POSIX: the byte call under the function above (application_file_posix.cpp).
std::string ReadApplicationFile();

} // namespace launcher::platform
