// The operating system's side of finding the running program: plain bytes
// out. One implementation per platform (application_file_*.cpp).
#pragma once

#include <string>

namespace launcher::platform {

// The full path of the running program file as the system reports it, read
// whole; empty when it cannot be read.
std::string ReadApplicationFile();

} // namespace launcher::platform
