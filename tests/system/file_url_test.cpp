#include "system/file_url.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace launcher {
namespace {

// The path's end is found against a fixed set of paths standing for the
// disk, so that these rows hold on every platform.
TEST(FileUrlTest, FileAddressesBecomeFileUrls) {
    const struct {
        const char* address;
        std::set<std::string> onDisk;
        const char* url;
    } cases[] = {
        {"file:/games/readme.txt", {"/games/readme.txt"}, "file:///games/readme.txt"},
        {"file:/games/read me.txt#top", {"/games/read me.txt"}, "file:///games/read%20me.txt#top"},
        {"FILE:/a/100%.txt", {}, "file:///a/100%25.txt"},
        {"file:/a/b?c;d&e'f\"g", {}, "file:///a/b%3Fc%3Bd%26e%27f%22g"},
        {"file:/a/\xC3\xA9", {}, "file:///a/%C3%A9"},
        {"file:C:/dir/x.txt", {}, "file:///C%3A/dir/x.txt"},
        {"file:///already/a%20url", {}, "file:///already/a%20url"},
        {"file://host/share", {}, "file://host/share"},
        {"file:", {}, "file:///"},
        // Nothing there: the path ends at the first "#".
        {"file:/a#x#y z", {}, "file:///a#x#y z"},
        {"file:/t/a#b c/r.html#sec", {}, "file:///t/a#b c/r.html#sec"},
        // A "#" in a folder's name stays in the path, encoded, as does "%".
        {"file:/t/a#b c/r.html#sec", {"/t/a#b c/r.html"}, "file:///t/a%23b%20c/r.html#sec"},
        {"file:/t/a#b c/r.html", {"/t/a#b c/r.html"}, "file:///t/a%23b%20c/r.html"},
        {"file:/t/100%#/r.html#sec", {"/t/100%#/r.html"}, "file:///t/100%25%23/r.html#sec"},
        {"file:/t/x#", {"/t/x#"}, "file:///t/x%23"},
        {"file:/t/#", {"/t/#"}, "file:///t/%23"},
        // The longest part on disk wins over a shorter one.
        {"file:/t/a#b c#top", {"/t/a", "/t/a#b c"}, "file:///t/a%23b%20c#top"},
        {"file:/t/a#b#c", {"/t/a", "/t/a#b"}, "file:///t/a%23b#c"},
        {"file:/t/a#b#c", {"/t/a"}, "file:///t/a#b#c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("address: ") + c.address);
        const std::string_view rest = std::string_view(c.address).substr(5);
        std::vector<std::string> asked;
        const auto onDisk = [&](std::string_view path) {
            asked.emplace_back(path);
            return c.onDisk.contains(std::string(path));
        };
        const std::size_t pathLength = FileAddressPathLength(rest, onDisk);
        EXPECT_EQ(FileUrlFromFileAddress(c.address, pathLength), c.url);
        // Longest first, and nothing shorter once a part is found.
        for (std::size_t i = 1; i < asked.size(); ++i)
            EXPECT_LT(asked[i].size(), asked[i - 1].size());
        if (!asked.empty() && c.onDisk.contains(asked.back())) {
            EXPECT_EQ(asked.back().size(), pathLength);
        }
    }
}

} // namespace
} // namespace launcher
