#include "filesystem/working_dir.h"

#include "filesystem/path.h"
#include "filesystem/platform.h"

namespace launcher {

Text WorkingDir() { return WorkingDirFrom(platform::ReadWorkingDirText()); }

Text CurrentDrive() { return CurrentDriveFrom(platform::ReadWorkingDirText()); }

Text AbsolutePath(TextView path) { return ResolvePath(path, platform::ReadWorkingDirText()); }

bool ChangeWorkingDir(TextView dir) { return platform::ChangeWorkingDirText(dir); }

} // namespace launcher
