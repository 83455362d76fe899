#include "system/file_url.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(FileUrlTest, FileAddressesBecomeFileUrls) {
    const struct {
        const char* address;
        const char* url;
    } cases[] = {
        {"file:/games/readme.txt", "file:///games/readme.txt"},
        {"file:/games/read me.txt#top", "file:///games/read%20me.txt#top"},
        {"FILE:/a/100%.txt", "file:///a/100%25.txt"},
        {"file:/a/b?c;d&e'f\"g", "file:///a/b%3Fc%3Bd%26e%27f%22g"},
        {"file:/a/\xC3\xA9", "file:///a/%C3%A9"},
        {"file:/a#x#y z", "file:///a#x#y z"},
        {"file:C:/dir/x.txt", "file:///C%3A/dir/x.txt"},
        {"file:///already/a%20url", "file:///already/a%20url"},
        {"file://host/share", "file://host/share"},
        {"file:", "file:///"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("address: ") + c.address);
        EXPECT_EQ(FileUrlFromFileAddress(c.address), c.url);
    }
}

} // namespace
} // namespace launcher
