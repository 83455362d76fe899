// The operating system's side of the file system operations: names in and
// out as Text, plain values otherwise. One implementation per platform:
// platform_win32.cpp gives the UTF-16 to the wide calls as it stands;
// platform_posix.cpp, whose names are bytes, passes each unit as one byte.
#pragma once

#include "filesystem/file_kind.h"
#include "runtime/text.h"

namespace launcher::platform {

// The working directory as the system reports it, read whole; empty on
// failure.
Text ReadWorkingDir();

// The working directory the system reported, as the path code takes it. On
// Windows it is cleaned ("C:\games" => "C:/games"); a POSIX name is taken
// as it stands, since a "\" in it is a byte of the name ("/srv/AC\DC").
Text WorkingDirPath(TextView reported);

// False when the system cannot, or when `dir` holds a unit its calls cannot
// take as it stands (zero; on POSIX, also above 255).
bool ChangeWorkingDir(TextView dir);

// Fills `status` and returns true when the system can examine `path`; false
// as for ChangeWorkingDir otherwise.
bool StatPath(TextView path, TFileStatus& status);

} // namespace launcher::platform
