// The process's working directory.
#pragma once

#include "filesystem/path.h"
#include "runtime/text.h"

namespace launcher {

// The working directory as a path, read whole however long it is: cleaned
// on Windows, as the system names it on POSIX, where a "\" is part of a
// name (WorkingDirPath); the empty text when the operating system cannot
// report it.
Text WorkingDir();

// The text before the first ":" of the working directory as the operating
// system reports it ("C" for "C:\games"), or the empty text.
Text CurrentDrive();

// The absolute, cleaned form of `path` against the current working
// directory, taken as WorkingDir takes it (see ResolvePathIn).
TResolvedPath AbsolutePath(TextView path);

// The system's side, one implementation per platform (working_dir_win32.cpp
// gives the UTF-16 to the wide calls as it stands; working_dir_posix.cpp,
// whose names are bytes, passes each unit as one byte):
//
// The working directory as the system reports it, read whole; empty on
// failure.
Text ReadWorkingDir();

// The working directory the system reported, as the path code takes it. On
// Windows it is cleaned ("C:\games" => "C:/games"); a POSIX name is taken
// as it stands, since a "\" in it is a byte of the name ("/srv/AC\DC").
Text WorkingDirPath(TextView reported);

// Makes `dir` the working directory. False when it cannot, including when
// `dir` holds a unit that the system's calls cannot take as it stands (zero;
// on POSIX, whose names are bytes, also one above 255).
bool ChangeWorkingDir(TextView dir);

} // namespace launcher
