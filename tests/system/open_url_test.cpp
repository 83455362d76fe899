#include "support/text_io.h"
#include "system/open_url.h"

#include "support/recording_driver.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace launcher {
namespace {

using testing::TRecordingDriver;
using testing::TTempDir;
using testing::TWorkingDirScope;

class OpenUrlTest : public ::testing::Test {
protected:
    OpenUrlTest() {
        dir_.WriteFile("readme.txt");
        dir_.WriteFile("notes.txt");
        dir_.WriteFile("-x");
        dir_.WriteFile("https.txt");
        dir_.MakeDir("docs");
        dir_.WriteFile("50%41 a.txt");
    }

    // "file:" + the directory as the test sees it + `rest`.
    Text FileAddress(const std::string& rest) const {
        return FromBytes("file:" + dir_.Path().generic_string() + rest);
    }

    TTempDir dir_;
    TWorkingDirScope scope_{dir_.Path()};
    TRecordingDriver& driver_ = testing::InstallRecordingDriver();
};

TEST_F(OpenUrlTest, AddressesHandedToTheDriver) {
    const struct {
        Text url;
        Text address;
    } cases[] = {
        // Web and file addresses, in any letter case, go on unchanged.
        {u"http://downloads.example.com/tarvo2_beta.zip",
         u"http://downloads.example.com/tarvo2_beta.zip"},
        {u"HTTP://Example.COM/A#b", u"HTTP://Example.COM/A#b"},
        {u"FiLe:///etc/hosts", u"FiLe:///etc/hosts"},
        {u"file:missing", u"file:missing"},
        {u"http:", u"http:"},
        // "https:" is a web address too, never "http:https://...".
        {u"https://example.com/a.zip", u"https://example.com/a.zip"},
        {u"HTTPS://example.com/#x", u"HTTPS://example.com/#x"},
        // Local names that exist become absolute file addresses.
        {u"readme.txt", FileAddress("/readme.txt")},
        {u"./docs/../readme.txt", FileAddress("/readme.txt")},
        {u"docs", FileAddress("/docs")},
        {u"docs\\", FileAddress("/docs")},
        {u"notes.txt#intro", FileAddress("/notes.txt#intro")},
        {u"notes.txt#a#b", FileAddress("/notes.txt#a#b")},
        {u"-x", FileAddress("/-x")},
        // A name's own "%", "#" and space are escaped; the anchor is not.
        {u"50%41 a.txt#x y", FileAddress("/50%2541%20a.txt#x y")},
        {u"", FileAddress("")},
        {u"#top", FileAddress("#top")},
        // Anything else is taken for a web address, as given.
        {u"missing.txt", u"http:missing.txt"},
        {u"missing.txt#intro", u"http:missing.txt#intro"},
        {u"readme.txt#", FileAddress("/readme.txt#")},
        {u"-rf", u"http:-rf"},
        {u"www.example.com/a.zip", u"http:www.example.com/a.zip"},
        // Too short to be tested as a scheme: padded, never matched.
        {u"http", u"http:http"},
        {u"file", u"http:file"},
        {u"f:", u"http:f:"},
        // "https" without its ":" is a name like any other.
        {u"https", u"http:https"},
        {u"HTTPS", u"http:HTTPS"},
        {u"httpsx", u"http:httpsx"},
        {u"https.txt", FileAddress("/https.txt")},
        {u"https.txt#top", FileAddress("/https.txt#top")},
        // Units the disk would see differently are never looked up.
        {u"docs/\u012E\u012E/readme.txt", u"http:docs/\u012E\u012E/readme.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("url: \"" + ToDisplayBytes(c.url) + "\"");
        driver_.addresses.clear();
        EXPECT_EQ(OpenURL(c.url), 1);
        ASSERT_EQ(driver_.addresses.size(), 1u);
        EXPECT_EQ(ToDisplayBytes(driver_.addresses[0]), ToDisplayBytes(c.address));
    }

    // The same name once nothing is there.
    std::filesystem::remove(dir_.Path() / "https.txt");
    driver_.addresses.clear();
    EXPECT_EQ(OpenURL(u"https.txt"), 1);
    ASSERT_EQ(driver_.addresses.size(), 1u);
    EXPECT_EQ(ToDisplayBytes(driver_.addresses[0]), "http:https.txt");
}

// What the driver is given says what the address is, so that it never
// parses the text again: a file address's path ends at its first "#".
TEST_F(OpenUrlTest, TheAddressCarriesItsKindPathAndAnchor) {
    const struct {
        Text url;
        bool isFile;
        Text path;
        Text anchor;
    } cases[] = {
        {u"HTTPS://x/#a", false, u"", u""},
        {u"missing.txt#a", false, u"", u""},
        {u"FiLe:/a/b#c#d", true, u"/a/b", u"#c#d"},
        {u"file:", true, u"", u""},
        {u"file:rel%23x#", true, u"rel%23x", u"#"},
        {u"50%41 a.txt#x y", true, FileAddress("/50%2541%20a.txt").substr(5), u"#x y"},
        {u"docs", true, FileAddress("/docs").substr(5), u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("url: \"" + ToDisplayBytes(c.url) + "\"");
        const TOpenAddress address = BuildOpenAddress(c.url);
        EXPECT_EQ(address.IsFile(), c.isFile);
        EXPECT_EQ(address.GetKind(), c.isFile ? TOpenAddress::kFile : TOpenAddress::kWeb);
        EXPECT_EQ(ToDisplayBytes(address.Path()), ToDisplayBytes(c.path));
        EXPECT_EQ(ToDisplayBytes(address.Anchor()), ToDisplayBytes(c.anchor));
    }
}

TEST_F(OpenUrlTest, TheDriversVerdictIsReturned) {
    driver_.succeed = false;
    EXPECT_EQ(OpenURL(u"http://example.com/"), 0);
    EXPECT_FALSE(CurrentSystemDriver().FailureReason().empty());
    driver_.succeed = true;
    EXPECT_EQ(OpenURL(u"http://example.com/"), 1);
    EXPECT_TRUE(CurrentSystemDriver().FailureReason().empty());
}

TEST(SystemModuleTest, StartsOnceAndKeepsItsDriver) {
    StartSystemModule();
    TSystemDriver* first = &CurrentSystemDriver();
    StartSystemModule();
    EXPECT_EQ(&CurrentSystemDriver(), first);
}

} // namespace
} // namespace launcher
