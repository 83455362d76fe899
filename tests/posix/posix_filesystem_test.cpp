// The file system as a POSIX C library reports it.
#include "filesystem/file_kind.h"
#include "filesystem/working_dir.h"
#include "support/temp_dir.h"
#include "support/text_io.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

using testing::TTempDir;
using testing::TWorkingDirScope;

TEST(PosixFileSystemTest, ADirectoryWithATrailingSlashIsADirectory) {
    TTempDir dir;
    dir.MakeDir("docs");
    TWorkingDirScope scope(dir.Path());
    EXPECT_EQ(PathKind(u"docs/"), kDirectory);
    EXPECT_EQ(PathKind(u"docs//"), kDirectory);
}

TEST(PosixFileSystemTest, ReadsDirectoriesLongerThanAnyFixedBuffer) {
    TTempDir dir;
    auto deep = dir.Path();
    for (int i = 0; i < 12; ++i)
        deep /= std::string(200, static_cast<char>('a' + i));
    std::filesystem::create_directories(deep);
    TWorkingDirScope scope(deep);
    const std::string reported(ToDisplayBytes(WorkingDir()));
    EXPECT_GT(reported.size(), 2400u);
    EXPECT_EQ(reported, deep.generic_string());
}

// A "\" in a POSIX name is a byte of it: the working directory "AC\DC" is
// not "AC/DC" (which exists too, as a decoy), and a path resolved in it is
// looked up there.
TEST(PosixFileSystemTest, ABackslashInTheWorkingDirectoryIsPartOfItsName) {
    TTempDir dir;
    dir.WriteFile("AC\\DC/readme.txt", "the right file");
    dir.MakeDir("AC/DC/readme.txt");
    TWorkingDirScope scope(dir.Path() / "AC\\DC");
    const Text here = FromBytes((dir.Path() / "AC\\DC").string());
    EXPECT_EQ(ToDisplayBytes(WorkingDir()), ToDisplayBytes(here));
    const TResolvedPath resolved = AbsolutePath(u"readme.txt");
    EXPECT_EQ(ToDisplayBytes(resolved.Path()), ToDisplayBytes(here + u"/readme.txt"));
    EXPECT_EQ(PathKind(resolved), kRegularFile);
    // Cleaned again, its "\" would be a "/" and name the decoy.
    EXPECT_EQ(PathKind(resolved.Path()), kDirectory);
}

} // namespace
} // namespace launcher
