/*
 * Feeds the system's report of the working directory to the pure path functions.
 */
#include "filesystem/working_dir.h"

#include "filesystem/path.h"

namespace launcher {

Text WorkingDir() { return WorkingDirPath(ReadWorkingDir()); }

Text CurrentDrive() { return CurrentDriveFrom(ReadWorkingDir()); }

TResolvedPath AbsolutePath(TextView path) {
    // Read once, so directory and drive come from the same report.
    const Text reported = ReadWorkingDir();
    return TResolvedPath(ResolvePathIn(path, WorkingDirPath(reported), CurrentDriveFrom(reported)));
}

} // namespace launcher
