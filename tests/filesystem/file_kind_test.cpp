#include "filesystem/file_kind.h"
#include "support/text_io.h"

#include "filesystem/working_dir.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

using testing::TTempDir;
using testing::TWorkingDirScope;

class FileKindTest : public ::testing::Test {
protected:
    FileKindTest() {
        dir_.WriteFile("readme.txt", "hello");
        dir_.MakeDir("docs");
    }
    TTempDir dir_;
    TWorkingDirScope scope_{dir_.Path()};
};

TEST_F(FileKindTest, KindOfWhatIsThere) {
    const struct {
        Text path;
        int kind;
    } cases[] = {
        {u"readme.txt", kRegularFile},
        {u"docs", kDirectory},
        // "docs/" is left to the C runtime, whose answer differs by platform
        // (tests/posix, tests/win32).
        {u"docs\\..\\readme.txt", kRegularFile},
        {AbsolutePath(u"readme.txt"), kRegularFile},
        {u"missing.txt", kNothingThere},
        {u"", kNothingThere},
        // Never asked of the system.
        {u"readme.txt<", kNothingThere},
        {u"docs/>", kNothingThere},
        // Where names are bytes (POSIX) these would name "docs/../readme.txt"
        // and "readme.txt", which exist: the disk must not be asked about
        // another path than the one given. Windows takes them as they are,
        // and finds nothing there either; and a zero ends no name early.
        {u"docs/\u012E\u012E/readme.txt", kNothingThere},
        {Text(u"readme.txt\0.bak", 15), kNothingThere},
        {u"readme.txt\u0100", kNothingThere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("path: \"" + ToDisplayBytes(c.path) + "\"");
        EXPECT_EQ(PathKind(c.path), c.kind);
    }
}

TEST_F(FileKindTest, FileStatusReportsModeAndSize) {
    TFileStatus status;
    ASSERT_EQ(FileStatus(u"readme.txt", status), 0);
    EXPECT_EQ(status.mode & 0xF000, 0x8000);
    EXPECT_EQ(status.size, 5);
    EXPECT_GT(status.modifiedTime, 0);

    ASSERT_EQ(FileStatus(u"docs", status), 0);
    EXPECT_EQ(status.mode & 0xF000, 0x4000);

    EXPECT_EQ(FileStatus(u"missing", status), -1);
    EXPECT_EQ(FileStatus(u"<readme.txt", status), -1);
}

TEST_F(FileKindTest, WorkingDirIsTheCleanedSystemDirectory) {
    EXPECT_EQ(ToDisplayBytes(WorkingDir()), dir_.Path().generic_string());
    EXPECT_EQ(ToDisplayBytes(AbsolutePath(u"docs/../readme.txt").Path()),
              (dir_.Path() / "readme.txt").generic_string());
    ASSERT_TRUE(ChangeWorkingDir(u"docs"));
    EXPECT_EQ(ToDisplayBytes(WorkingDir()), (dir_.Path() / "docs").generic_string());
    EXPECT_FALSE(ChangeWorkingDir(u"missing"));
    EXPECT_FALSE(ChangeWorkingDir(u"..\u012E"));
}

TEST(WorkingDirTest, ReadsDirectoriesLongerThanTheFirstRead) {
    // 258 characters: past the first buffer of 256 bytes, within what every
    // platform allows as a working directory (Windows: 259 without
    // long-path awareness). tests/posix goes much further.
    TTempDir dir;
    const std::size_t base = dir.Path().generic_string().size();
    ASSERT_LT(base, 200u) << "the temporary directory's path is too long for this test";
    std::size_t remaining = 258 - base;
    auto deep = dir.Path();
    for (; remaining > 201; remaining -= 101)
        deep /= std::string(100, 'a');
    deep /= std::string(remaining - 1, 'b');
    std::filesystem::create_directories(deep);
    TWorkingDirScope scope(deep);
    const std::string reported(ToDisplayBytes(WorkingDir()));
    EXPECT_EQ(reported.size(), 258u);
    EXPECT_EQ(reported, deep.generic_string());
}

} // namespace
} // namespace launcher
