// The operating system's side of the file system operations: plain bytes in,
// plain values out. One implementation per platform (platform_*.cpp).
#pragma once

#include "filesystem/file_kind.h"

#include <string>

namespace launcher::platform {

// The working directory as the system reports it, read whole; empty on
// failure.
std::string ReadWorkingDir();

bool ChangeWorkingDir(const std::string& dir);

// Fills `status` and returns true when the system can examine `path`.
bool StatPath(const std::string& path, TFileStatus& status);

} // namespace launcher::platform
