#include "filesystem/working_dir.h"

#include "filesystem/path.h"
#include "filesystem/platform.h"

namespace launcher {

Text WorkingDir() { return WorkingDirFrom(platform::ReadWorkingDir()); }

Text CurrentDrive() { return CurrentDriveFrom(platform::ReadWorkingDir()); }

Text AbsolutePath(TextView path) { return ResolvePath(path, platform::ReadWorkingDir()); }

bool ChangeWorkingDir(TextView dir) { return platform::ChangeWorkingDir(dir); }

} // namespace launcher
