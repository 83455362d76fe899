// ResolvePath walks its input once by index and caches its root; the
// reference takes each segment off the front of the remaining text and asks
// for roots afresh, by rules written out apart from the library. The two are
// compared on random inputs, and so are the roots and the cleaning.
#include "filesystem/path.h"
#include "support/path_reference.h"
#include "support/text_io.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace launcher {
namespace {

using testing::ReferenceClean;
using testing::ReferenceResolve;
using testing::ReferenceRoot;

TEST(PathReferenceTest, ResolveRootAndCleanMatchTheReferenceOnRandomInputs) {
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
        Text cleaned = input;
        CleanPath(cleaned, false);
        const struct {
            const char* what;
            Text actual;
            Text expected;
        } results[] = {
            {"CleanPath", cleaned, ReferenceClean(input)},
            {"PathRoot", PathRoot(input), ReferenceRoot(input)},
            {"PathRoot of the cleaned path", PathRoot(cleaned), ReferenceRoot(cleaned)},
            {"ResolvePath", ResolvePath(input, workingDir), ReferenceResolve(input, workingDir)},
        };
        for (const auto& r : results) {
            if (r.actual != r.expected) {
                ADD_FAILURE() << r.what << ", working dir \"" << ToDisplayBytes(workingDir)
                              << "\", input \"" << ToDisplayBytes(input) << "\": \""
                              << ToDisplayBytes(r.actual) << "\", expected \""
                              << ToDisplayBytes(r.expected) << "\"";
                return;
            }
        }
    }
}

} // namespace
} // namespace launcher
