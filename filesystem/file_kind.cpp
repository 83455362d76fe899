/*
 * Sorts a path into file, directory or nothing by its mode bits; both PathKind overloads end in
 * KindAsItStands, and only the TextView one cleans first.
 */
#include "filesystem/file_kind.h"

#include "filesystem/path.h"

namespace launcher {

int FileStatus(TextView path, TFileStatus& status) {
    if (path.find_first_of(u"<>") != TextView::npos)
        return -1;
    return StatPath(path, status) ? 0 : -1;
}

namespace {

int KindAsItStands(TextView path) {
    TFileStatus status;
    if (FileStatus(path, status) != 0)
        return kNothingThere;
    // The mask drops the permission bits: 0x81A4 becomes 0x8000, a file, while a FIFO's 0x1000
    // reaches the default.
    switch (status.mode & 0xF000) {
    case 0x8000:
        return kRegularFile;
    case 0x4000:
        return kDirectory;
    default:
        return kNothingThere;
    }
}

} // namespace

int PathKind(TextView path) {
    Text cleaned(path);
    CleanPath(cleaned, false);
    return KindAsItStands(cleaned);
}

int PathKind(const TResolvedPath& path) { return KindAsItStands(path.Path()); }

} // namespace launcher
