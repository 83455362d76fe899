// ResolvePath walks its input once by index; the resolution it must match
// takes each segment off the front of the remaining text and cuts the root
// back from its end, asking for the root's own root afresh at every "..".
// Written out that way here, the two are compared on random inputs.
#include "filesystem/path.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace launcher {
namespace {

Text ResolveByRemovingSegments(TextView pathIn, TextView reportedWorkingDir) {
    const Text workingDir = WorkingDirFrom(reportedWorkingDir);
    Text path(pathIn);
    if (path.starts_with(u'/') && !path.starts_with(u"//") && IsDriveRoot(PathRoot(workingDir)))
        path = CurrentDriveFrom(reportedWorkingDir) + u":" + path;
    CleanPath(path, false);

    Text root = PathRoot(path);
    if (!root.empty())
        path.erase(0, root.size());
    else
        root = workingDir;

    path.push_back(u'/');
    while (!path.empty()) {
        const auto slash = path.find(u'/');
        const Text segment = path.substr(0, slash);
        path.erase(0, slash + 1);
        if (segment.empty() || segment == u".")
            continue;
        if (segment == u"..") {
            const auto lastSlash = root.rfind(u'/');
            const Text parent = lastSlash == Text::npos ? Text() : root.substr(0, lastSlash);
            const Text ownRoot = PathRoot(root);
            root = parent.size() < ownRoot.size() ? ownRoot : parent;
        } else {
            if (!root.ends_with(u'/'))
                root.push_back(u'/');
            root.append(segment);
        }
    }
    return root;
}

TEST(PathReferenceTest, ResolveMatchesSegmentRemovalOnRandomInputs) {
    // Working directories of every root kind, and the odd ones no system
    // reports but the function still takes.
    const Text workingDirs[] = {u"C:\\games", u"C:\\", u"\\\\host\\share",
                                u"/home/me",  u"/",    u"",
                                u"games",     u"a::b", u"x:"};
    // Pieces that make roots, separators, dots and drive-like names.
    const Text pieces[] = {u"/", u"/",  u"\\", u"//", u"\\\\", u".",  u"..", u"..",
                           u":", u"::", u"a",  u"bc", u"C:",   u"D:", u"x:y"};
    std::mt19937 random(20240501);
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<std::size_t> dir(0, std::size(workingDirs) - 1);

    for (int round = 0; round < 20000; ++round) {
        Text input;
        for (int i = length(random); i > 0; --i)
            input.append(pieces[piece(random)]);
        const Text& workingDir = workingDirs[dir(random)];
        const Text expected = ResolveByRemovingSegments(input, workingDir);
        const Text actual = ResolvePath(input, workingDir);
        if (actual != expected) {
            ADD_FAILURE() << "working dir \"" << ToDisplayBytes(workingDir) << "\", input \""
                          << ToDisplayBytes(input) << "\": \"" << ToDisplayBytes(actual)
                          << "\", expected \"" << ToDisplayBytes(expected) << "\"";
            return;
        }
    }
}

} // namespace
} // namespace launcher
