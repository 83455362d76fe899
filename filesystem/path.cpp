#include "filesystem/path.h"

namespace launcher {
namespace {

constexpr auto npos = TextView::npos;

bool StartsWithShare(TextView path) { return StartsWith(path, u"//"); }

} // namespace

void CleanPath(Text& path, bool trimDir) {
    for (auto& unit : path)
        if (unit == u'\\')
            unit = u'/';

    if (StartsWithShare(path)) {
        if (path.find(u'/', 2) == npos)
            path.push_back(u'/');
    } else {
        const auto colon = path.find(u':');
        if (colon != npos && (colon + 1 == path.size() || path[colon + 1] != u':')) {
            const auto slash = path.find(u'/');
            if (slash == npos || slash > colon + 1)
                path.insert(colon + 1, 1, u'/');
        }
    }

    if (trimDir && path.ends_with(u'/') && !IsRootPath(path))
        path.pop_back();
}

Text PathRoot(TextView path) {
    if (StartsWithShare(path)) {
        const auto slash = path.find(u'/', 2);
        return slash == npos ? Text() : Text(Part(path, 0, slash + 1));
    }
    // Only the text up to the first "/" is looked at, so that asking for the
    // root costs no more than the root itself.
    const auto slash = path.find(u'/');
    if (slash == npos)
        return Text();
    if (slash > 0 && path[slash - 1] == u':' && Part(path, 0, slash - 1).find(u':') == npos)
        return Text(Part(path, 0, slash + 1));
    if (slash == 0)
        return Text(u"/");
    return Text();
}

bool IsRootPath(TextView path) { return !path.empty() && path == PathRoot(path); }

bool IsDriveRoot(TextView root) { return !StartsWithShare(root) && EndsWith(root, u":/"); }

Text WorkingDirFrom(TextView reportedWorkingDir) {
    Text dir(reportedWorkingDir);
    CleanPath(dir, false);
    return dir;
}

Text CurrentDriveFrom(TextView reportedWorkingDir) {
    const auto colon = reportedWorkingDir.find(u':');
    return colon == npos ? Text() : Text(Part(reportedWorkingDir, 0, colon));
}

Text ResolvePath(TextView path, TextView reportedWorkingDir) {
    return ResolvePathIn(path, WorkingDirFrom(reportedWorkingDir),
                         CurrentDriveFrom(reportedWorkingDir));
}

Text ResolvePathIn(TextView path, TextView workingDir, TextView currentDrive) {
    Text input;
    if (path.starts_with(u'/') && !StartsWithShare(path) && IsDriveRoot(PathRoot(workingDir))) {
        input = currentDrive;
        input.push_back(u':');
    }
    input.append(path);
    CleanPath(input, false);

    Text root = PathRoot(input);
    std::size_t position = root.size();
    if (root.empty())
        root = workingDir;

    // The root's own prefix cannot change once it is non-empty: segments are
    // only appended after it and ".." never cuts into it. Caching its length
    // keeps each ".." proportional to the segment it removes.
    std::size_t prefixLength = PathRoot(root).size();

    // Each segment adds at most itself and one "/": one allocation for the
    // whole walk instead of a growing chain of copies.
    root.reserve(root.size() + (input.size() - position) + 1);

    while (position < input.size()) {
        auto end = input.find(u'/', position);
        if (end == npos)
            end = input.size();
        const TextView segment = Part(TextView(input), position, end - position);
        position = end + 1;

        if (segment.empty() || segment == u".")
            continue;
        if (segment == u"..") {
            const auto lastSlash = root.rfind(u'/');
            const std::size_t parentLength = lastSlash == npos ? 0 : lastSlash;
            root.resize(parentLength < prefixLength ? prefixLength : parentLength);
        } else {
            if (!root.ends_with(u'/'))
                root.push_back(u'/');
            root.append(segment);
        }
        if (prefixLength == 0)
            prefixLength = PathRoot(root).size();
    }
    return root;
}

} // namespace launcher
