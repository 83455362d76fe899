/*
 * Joins the platform's directory calls to the pure path code, asking the system afresh on each
 * call.
 */
#include "filesystem/working_dir.h"

#include "filesystem/path.h"
#include "filesystem/platform.h"

namespace launcher {

Text WorkingDir() { return platform::WorkingDirPath(platform::ReadWorkingDir()); }

Text CurrentDrive() { return CurrentDriveFrom(platform::ReadWorkingDir()); }

Text AbsolutePath(TextView path) {
    // One read supplies both directory and drive, so they agree.
    const Text reported = platform::ReadWorkingDir();
    return ResolvePathIn(path, platform::WorkingDirPath(reported), CurrentDriveFrom(reported));
}

bool ChangeWorkingDir(TextView dir) { return platform::ChangeWorkingDir(dir); }

} // namespace launcher
