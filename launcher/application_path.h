// Where the running program lives.
#pragma once

#include "runtime/text.h"

namespace launcher {

// The full path of the running program file as the system reports it, read
// whole, as a path (ApplicationFileFromSystemName): on Windows
// with every "\" turned into "/", on POSIX as it stands; empty when it
// cannot be read.
Text ReadApplicationFile();

// The directory part of a program file path, without a trailing "/" except
// for a root, which keeps it:
//   "C:/games/launcher.exe" => "C:/games"    "C:/launcher.exe" => "C:/"
//   "/opt/game/launcher" => "/opt/game"      "/launcher" => "/"
//   "launcher" => ""
Text ApplicationDirOf(TextView applicationFile);

// The system's side, one implementation per platform
// (application_path_win32.cpp reads the wide name as it stands;
// application_path_posix.cpp, whose names are bytes, makes each byte one
// unit):
//
// The full path of the running program file as the system reports it, read
// whole; empty when it cannot be read.
Text ReadSystemApplicationFile();

// The name the system gave for the program's file as the launcher's path.
// Windows: a "\\?\" start that only lifts the length limit is taken off
// ("\\?\C:\x" => "C:\x", "\\?\UNC\host\share\x" => "\\host\share\x";
// any other, a volume name say, stays), then every "\" becomes "/". POSIX:
// the name as it stands, since a "\" in it is a byte of a name.
Text ApplicationFileFromSystemName(Text name);

// The program's file and directory, worked out once at start.
const Text& ApplicationFile();
const Text& ApplicationDir();
void RecordApplicationPaths(Text applicationFile, Text applicationDir);

} // namespace launcher
