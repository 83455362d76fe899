// File addresses as the desktop's openers take them.
#include "system/opener_address_posix.h"

#include "support/text_io.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

TEST(OpenerAddressTest, FileAddressPathsBecomeFileUrls) {
    const struct {
        const char* path;
        const char* anchor;
        const char* url;
    } cases[] = {
        {"/games/readme.txt", "", "file:///games/readme.txt"},
        {"/games/read me.txt", "#top", "file:///games/read%20me.txt#top"},
        {"/a/100%.txt", "", "file:///a/100%25.txt"},
        {"/a/b?c;d&e'f\"g", "", "file:///a/b%3Fc%3Bd%26e%27f%22g"},
        {"/a/\xC3\xA9", "", "file:///a/%C3%A9"},
        {"C:/dir/x.txt", "", "file:///C%3A/dir/x.txt"},
        {"", "", "file:///"},
        // Escapes already in the address are kept, in either case of hex.
        {"/opt/tarvo/caf%C3%A9.txt", "", "file:///opt/tarvo/caf%C3%A9.txt"},
        {"/opt/read%20me.txt", "#top", "file:///opt/read%20me.txt#top"},
        {"/t/50%2541/a%23b/x.html", "#sec", "file:///t/50%2541/a%23b/x.html#sec"},
        {"/t/a%e9", "", "file:///t/a%e9"},
        // A "%" that starts no escape is a name's own.
        {"/t/100%", "", "file:///t/100%25"},
        {"/t/5%4", "", "file:///t/5%254"},
        {"/t/%zz%4g", "", "file:///t/%25zz%254g"},
        // The anchor stays as it is.
        {"/a", "#x#y z", "file:///a#x#y z"},
        {"/t/x", "#", "file:///t/x#"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("path: ") + c.path + ", anchor: " + c.anchor);
        EXPECT_EQ(FileUrlFromPath(c.path, c.anchor), c.url);
    }
}

} // namespace
} // namespace launcher
