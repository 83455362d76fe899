// Asking the file system what is at a path.
#pragma once

#include "filesystem/path.h"
#include "runtime/text.h"

#include <cstdint>

namespace launcher {

enum PathKindValue : int {
    kNothingThere = 0, // missing, not examinable, or neither file nor directory
    kRegularFile = 1,
    kDirectory = 2,
};

struct TFileStatus {
    std::uint16_t mode = 0; // file-type bits under 0xF000: 0x8000 file, 0x4000 directory
    long long size = 0;
    long long modifiedTime = 0;
    long long changedTime = 0; // the C runtime's st_ctime
};

// Status of the file at `path`. 0 on success; -1 when the path holds "<" or
// ">" (never asked of the system), holds a unit that the system's calls
// cannot take as it stands (zero; on POSIX, whose names are bytes, also one
// above 255: the disk would see another path than the one asked about), or
// the system call fails.
int FileStatus(TextView path, TFileStatus& status);

// The system's side of FileStatus, one implementation per platform
// (file_kind_win32.cpp, file_kind_posix.cpp): fills `status` and returns
// true when the system can examine `path`; false when it cannot, or when
// `path` holds a unit its calls cannot take as it stands (zero; on POSIX,
// also above 255).
bool StatPath(TextView path, TFileStatus& status);

// kRegularFile, kDirectory or kNothingThere for the cleaned `path`; a
// relative path is resolved by the system against the working directory.
// A path FileStatus refuses is kNothingThere.
int PathKind(TextView path);

// The same for a path already resolved (AbsolutePath), asked about as it
// stands: cleaning it again would turn a "\" that a POSIX name holds into a
// "/" and ask about another path.
int PathKind(const TResolvedPath& path);

} // namespace launcher
