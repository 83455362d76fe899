// Pure path operations. A path is a Text that uses "/" as its separator once
// cleaned. Nothing here touches the disk or depends on the host system.
#pragma once

#include "runtime/text.h"

namespace launcher {

// Turns every "\" into "/" and completes a share or drive root:
//   "\\host\share\x" => "//host/share/x"    "//host" => "//host/"
//   "C:" => "C:/"    "C:dir/x" => "C:/dir/x"    "name::rest" => unchanged
// With `trimDir`, a final "/" that is not a root path is removed:
//   "C:/a/" => "C:/a"    "C:/" => "C:/"
void CleanPath(Text& path, bool trimDir);

// The root of a path, or the empty text for a relative path:
//   "//host/share/x" => "//host/"    "//host" => ""    "C:/x" => "C:/"
//   "/x" => "/"    "C:" => ""    "C:x" => ""    "a/b:/c" => ""
Text PathRoot(TextView path);

// True when `path` is non-empty and equal to its own root:
//   "C:/", "/", "//host/" => true    "C:/x", "", "C:" => false
bool IsRootPath(TextView path);

// True for a root of the drive kind ("C:/"), as opposed to "/" or a share.
bool IsDriveRoot(TextView root);

// The working directory as a cleaned path, from the text the operating
// system reports for it:   "C:\games" => "C:/games"
Text WorkingDirFrom(TextView reportedWorkingDir);

// The text before the first ":" of the working directory as the operating
// system reports it, or the empty text:   "C:\games" => "C"    "/home" => ""
Text CurrentDriveFrom(TextView reportedWorkingDir);

// The absolute, cleaned form of `path`, resolved against the working
// directory that the operating system reports as `reportedWorkingDir`.
// "." and ".." are resolved, never above the root. With "C:\games":
//   "docs/a.zip" => "C:/games/docs/a.zip"    "C:/a/b/../c" => "C:/a/c"
//   "C:/a/../.." => "C:/"    "/x" => "C:/x"    "\x" => "/x"    "" => "C:/games"
// A single "/" takes the working directory's drive only when that directory
// has a drive root; with "/home/me", "/etc/hosts" => "/etc/hosts".
// Linear in the length of both inputs.
Text ResolvePath(TextView path, TextView reportedWorkingDir);

// ResolvePath with the working directory already a path (as WorkingDirFrom
// gives it) and its drive (as CurrentDriveFrom gives it), for a working
// directory whose name the platform takes otherwise: on POSIX a "\" in it is
// part of a name and stays ("/srv/AC\DC", "docs/a.zip" =>
// "/srv/AC\DC/docs/a.zip"). `path` is cleaned as always.
Text ResolvePathIn(TextView path, TextView workingDir, TextView currentDrive);

// A path made absolute and cleaned against a working directory
// (AbsolutePath): a distinct type, so that what asks the disk about it can
// tell it from a path still to be cleaned.
class TResolvedPath {
public:
    explicit TResolvedPath(Text path) : path_(std::move(path)) {}

    const Text& Path() const noexcept { return path_; }
    operator const Text&() const noexcept { return path_; }

private:
    Text path_;
};

} // namespace launcher
