// The file system as a POSIX C library reports it.
#include "filesystem/file_kind.h"
#include "filesystem/working_dir.h"
#include "support/temp_dir.h"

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
    const std::string reported = ToDisplayBytes(WorkingDir());
    EXPECT_GT(reported.size(), 2400u);
    EXPECT_EQ(reported, deep.generic_string());
}

} // namespace
} // namespace launcher
