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

// The name the system gave for the program's file as the launcher's path.
// Windows: a "\\?\" start that only lifts the length limit is taken off
// ("\\?\C:\x" => "C:\x", "\\?\UNC\host\share\x" => "\\host\share\x";
// any other, a volume name say, stays), then every "\" becomes "/". POSIX:
// the name as it stands, since a "\" in it is a byte of a name.
Text ApplicationFileFromSystemName(Text name);

} // namespace launcher::platform
