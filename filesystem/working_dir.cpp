#include "filesystem/working_dir.h"

#include "filesystem/path.h"
#include "filesystem/platform.h"

namespace launcher {

Text WorkingDir() { return WorkingDirFrom(FromBytes(platform::ReadWorkingDir())); }

Text CurrentDrive() { return CurrentDriveFrom(FromBytes(platform::ReadWorkingDir())); }

Text AbsolutePath(TextView path) {
    return ResolvePath(path, FromBytes(platform::ReadWorkingDir()));
}

bool ChangeWorkingDir(TextView dir) {
    const auto bytes = ToBytes(dir);
    return bytes && platform::ChangeWorkingDir(*bytes);
}

} // namespace launcher
