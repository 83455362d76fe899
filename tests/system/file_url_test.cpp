#include "system/file_url.h"

#include "support/text_io.h"

#include <gtest/gtest.h>

#include <string>

namespace launcher {
namespace {

TEST(FileUrlTest, PathsAreEscapedForFileAddresses) {
    const struct {
        Text path;
        Text escaped;
    } cases[] = {
        {u"/games/readme.txt", u"/games/readme.txt"},
        {u"C:/50%41/a#b/read me.pdf", u"C:/50%2541/a%23b/read%20me.pdf"},
        {u"/t/what?/x&y", u"/t/what%3F/x%26y"},
        {u"/t/\"<>[\\]^`{|}", u"/t/%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
        {u"/t/tab\there\x7F", u"/t/tab%09here%7F"},
        // Kept: what an address may hold, and every letter outside ASCII.
        {u"C:/a-b_c.d~e/f'g!h$i(j)k*l+m,n;o=p@q:r", u"C:/a-b_c.d~e/f'g!h$i(j)k*l+m,n;o=p@q:r"},
        {u"/home/Jos\u00E9/\u30B2\u30FC\u30E0 \U0001F3AE",
         u"/home/Jos\u00E9/\u30B2\u30FC\u30E0%20\U0001F3AE"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("path: \"" + ToDisplayBytes(c.path) + "\"");
        EXPECT_EQ(ToDisplayBytes(EscapeFileAddressPath(c.path)), ToDisplayBytes(c.escaped));
        EXPECT_EQ(EscapeFileAddressPath(c.path), c.escaped);
    }
}
} // namespace
} // namespace launcher
