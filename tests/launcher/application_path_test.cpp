/*
 * Checks that cutting the file name off a program's path keeps the root intact, and that the
 * running test binary's own path is read completely.
 */
#include "launcher/application_path.h"
#include "support/text_io.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

// A root keeps its slash, so "C:/launcher.exe" gives "C:/" and not "C:"; a bare file name gives an
// empty directory.
TEST(ApplicationPathTest, DirectoryOfTheProgramFile) {
    const struct {
        const char16_t* file;
        const char16_t* dir;
    } cases[] = {
        {u"C:/games/tarvo/launcher.exe", u"C:/games/tarvo"},
        {u"C:/launcher.exe", u"C:/"},
        {u"/opt/game/launcher", u"/opt/game"},
        {u"/launcher", u"/"},
        {u"//host/share/launcher.exe", u"//host/share"},
        {u"//host/launcher.exe", u"//host/"},
        {u"launcher", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("file: " + ToDisplayBytes(c.file));
        EXPECT_EQ(ToDisplayBytes(ApplicationDirOf(c.file)), ToDisplayBytes(c.dir));
    }
}

TEST(ApplicationPathTest, TheRunningProgramIsFoundWhole) {
    const Text file = ReadApplicationFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(Find(file, u"\\"), -1);
    // A path cut short would lose its end, so the file name is what gets checked, with or without
    // ".exe".
    EXPECT_TRUE(EndsWith(file, u"launcher_tests") || EndsWith(file, u"launcher_tests.exe"))
        << ToDisplayBytes(file);
}

} // namespace
} // namespace launcher
