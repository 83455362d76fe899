// Where the running program lives.
#pragma once

#include "runtime/text.h"

namespace launcher {

// The full path of the running program file as the system reports it, read
// whole, as a path (platform::ApplicationFileFromSystemName): on Windows
// with every "\" turned into "/", on POSIX as it stands; empty when it
// cannot be read.
Text ReadApplicationFile();

// The directory part of a program file path, without a trailing "/" except
// for a root, which keeps it:
//   "C:/games/launcher.exe" => "C:/games"    "C:/launcher.exe" => "C:/"
//   "/opt/game/launcher" => "/opt/game"      "/launcher" => "/"
//   "launcher" => ""
Text ApplicationDirOf(TextView applicationFile);

// The program's file and directory, worked out once at start.
const Text& ApplicationFile();
const Text& ApplicationDir();
void RecordApplicationPaths(Text applicationFile, Text applicationDir);

} // namespace launcher
