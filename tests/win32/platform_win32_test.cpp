// The path operations against a real Windows working directory, file system
// and module file name.
#include "filesystem/file_kind.h"
#include "filesystem/working_dir.h"
#include "launcher/application_path.h"
#include "support/process_win32.h"
#include "support/temp_dir.h"
#include "support/text_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <windows.h>

namespace launcher {
namespace {

using testing::RunWin32Process;
using testing::TTempDir;
using testing::TWorkingDirScope;

std::string Show(TextView text) { return std::string(ToDisplayBytes(text)); }
std::string Show(const TResolvedPath& path) { return Show(path.Path()); }

TEST(Win32WorkingDirTest, TheReportedDirectoryIsCleanedAndGivesTheDrive) {
    TTempDir dir;
    TWorkingDirScope scope(dir.Path());
    const std::string reported = Show(ReadWorkingDir());
    ASSERT_GE(reported.size(), 3u);
    EXPECT_EQ(reported.substr(1, 2), ":\\") << reported;
    EXPECT_EQ(Show(WorkingDir()), dir.Path().generic_string());
    EXPECT_EQ(Find(WorkingDir(), u"\\"), -1);
    EXPECT_EQ(Show(CurrentDrive()), reported.substr(0, 1));
}

TEST(Win32WorkingDirTest, PathsAgainstADriveRoot) {
    TWorkingDirScope scope("C:\\");
    EXPECT_EQ(Show(ReadWorkingDir()), "C:\\");
    EXPECT_EQ(Show(WorkingDir()), "C:/");
    EXPECT_EQ(Show(CurrentDrive()), "C");
    const struct {
        const char16_t* input;
        const char16_t* resolved;
    } cases[] = {
        {u"", u"C:/"},
        {u"..", u"C:/"},
        {u"docs/a.zip", u"C:/docs/a.zip"},
        {u"docs\\..\\..\\a.zip", u"C:/a.zip"},
        // A single "/" is put on the working directory's drive; a single
        // "\" keeps the root "/".
        {u"/x", u"C:/x"},
        {u"/x/../..", u"C:/"},
        {u"\\x", u"/x"},
        {u"\\x\\y", u"/x/y"},
        // A drive with nothing after its ":" is its root.
        {u"C:", u"C:/"},
        {u"C:dir", u"C:/dir"},
        {u"D:dir\\x", u"D:/dir/x"},
        {u"\\\\host\\share\\x", u"//host/share/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("input: \"" + Show(c.input) + "\"");
        EXPECT_EQ(Show(AbsolutePath(c.input)), Show(c.resolved));
    }
}

TEST(Win32WorkingDirTest, APathWithASingleSlashTakesTheCurrentDrive) {
    TTempDir dir;
    TWorkingDirScope scope(dir.Path());
    const std::string drive = Show(CurrentDrive());
    ASSERT_EQ(drive.size(), 1u);
    EXPECT_EQ(Show(AbsolutePath(u"/x/y")), drive + ":/x/y");
    EXPECT_EQ(Show(AbsolutePath(u"\\x\\y")), "/x/y");
    EXPECT_EQ(Show(AbsolutePath(u"")), dir.Path().generic_string());
}

TEST(Win32FileKindTest, WhatTheCRuntimeReports) {
    TTempDir dir;
    dir.WriteFile("readme.txt", "hello");
    dir.MakeDir("docs");
    TWorkingDirScope scope(dir.Path());
    const Text here = WorkingDir();
    const struct {
        Text path;
        int kind;
    } cases[] = {
        {u"readme.txt", kRegularFile},
        {u"docs", kDirectory},
        {here + u"/docs", kDirectory},
        {here + u"\\readme.txt", kRegularFile},
        // Drive roots, with or without their "/" ("C:" is cleaned to "C:/").
        {u"C:", kDirectory},
        {u"C:/", kDirectory},
        {u"C:\\", kDirectory},
        {u"C:/windows", kDirectory},
        // The C runtime's _stat takes no trailing separator but a root's:
        // what it says is what PathKind gives (the POSIX library accepts one,
        // see tests/posix).
        {u"docs/", kNothingThere},
        {u"C:/windows/", kNothingThere},
        {u"missing.txt", kNothingThere},
        {u"readme.txt<", kNothingThere},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("path: \"" + Show(c.path) + "\"");
        EXPECT_EQ(PathKind(c.path), c.kind);
    }
}

TEST(Win32FileKindTest, ASingleSlashIsPutOnTheCurrentDriveBeforeTheLookUp) {
    // The order OpenURL uses: AbsolutePath, then PathKind. (PathKind of
    // "/windows" itself is left to the system, and Wine takes a path with a
    // leading "/" for a Unix path.)
    TWorkingDirScope scope("C:\\");
    EXPECT_EQ(Show(AbsolutePath(u"/windows")), "C:/windows");
    EXPECT_EQ(PathKind(AbsolutePath(u"/windows")), kDirectory);
}

TEST(Win32FileKindTest, NamesOutsideTheAnsiCodePageReachTheDiskWhole) {
    // This test program has no UTF-8 code page in its manifest: only the
    // wide calls carry these names whole.
    const Text name = u"\u0100bc \u30B2\u30FC\u30E0 \U0001F3AE";
    TTempDir dir;
    const auto folder = dir.Path() / std::wstring(name.begin(), name.end());
    std::filesystem::create_directories(folder / "docs");
    std::ofstream(folder / "readme.txt") << "hello";
    TWorkingDirScope scope(dir.Path());

    ASSERT_TRUE(ChangeWorkingDir(name));
    const Text here = WorkingDir();
    EXPECT_TRUE(EndsWith(here, u"/" + name)) << Show(here);
    EXPECT_EQ(PathKind(u"readme.txt"), kRegularFile);
    EXPECT_EQ(PathKind(u"docs"), kDirectory);
    EXPECT_EQ(AbsolutePath(u"docs/../readme.txt"), here + u"/readme.txt");
    TFileStatus status;
    ASSERT_EQ(FileStatus(here + u"/readme.txt", status), 0);
    EXPECT_EQ(status.size, 5);
}

TEST(Win32ApplicationFileTest, TheModuleFileNameWithForwardSlashes) {
    wchar_t raw[MAX_PATH + 1] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, raw, MAX_PATH), 0u);
    const Text file = ReadApplicationFile();
    const Text reported(reinterpret_cast<const char16_t*>(raw), wcslen(raw));
    EXPECT_NE(Find(reported, u"\\"), -1) << Show(reported);
    EXPECT_EQ(file, ReplaceAll(reported, u"\\", u"/"));
    EXPECT_EQ(Show(Slice(file, 1, 3)), ":/");
    EXPECT_TRUE(EndsWith(file, u"/launcher_win32_tests.exe")) << Show(file);
    EXPECT_EQ(Show(ApplicationDirOf(file)), Show(Slice(file, 0, FindLast(file, u"/"))));
}

// Some launchers, installers and long-path-aware tools start a program
// through a "\\?\" name, which Windows then reports as the program's
// own (Wine reports the plain name even then, so the start itself shows
// nothing here). Where a plainer name says the same, it is taken, so that
// "//?/" is never taken for a share named "?".
TEST(Win32ApplicationFileTest, ALongPathStartIsTakenOffTheProgramsName) {
    const struct {
        const char16_t* reported;
        const char16_t* file;
        const char16_t* dir;
    } cases[] = {
        {u"\\\\?\\C:\\Games\\Tarvo\\launcher.exe", u"C:/Games/Tarvo/launcher.exe",
         u"C:/Games/Tarvo"},
        {u"\\\\?\\d:\\launcher.exe", u"d:/launcher.exe", u"d:/"},
        {u"\\\\?\\UNC\\server\\share\\Tarvo\\launcher.exe", u"//server/share/Tarvo/launcher.exe",
         u"//server/share/Tarvo"},
        {u"\\\\?\\unc\\server\\share\\launcher.exe", u"//server/share/launcher.exe",
         u"//server/share"},
        // A volume has no plainer name: left as it is.
        {u"\\\\?\\Volume{4c1b02c1-d990-11dc-99ae-806e6f6e6963}\\Tarvo\\launcher.exe",
         u"//?/Volume{4c1b02c1-d990-11dc-99ae-806e6f6e6963}/Tarvo/launcher.exe",
         u"//?/Volume{4c1b02c1-d990-11dc-99ae-806e6f6e6963}/Tarvo"},
        // Plain names are only turned to "/".
        {u"C:\\Games\\Tarvo\\launcher.exe", u"C:/Games/Tarvo/launcher.exe", u"C:/Games/Tarvo"},
        {u"\\\\server\\share\\launcher.exe", u"//server/share/launcher.exe", u"//server/share"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Show(c.reported));
        const Text file = ApplicationFileFromSystemName(c.reported);
        EXPECT_EQ(Show(file), Show(c.file));
        EXPECT_EQ(Show(ApplicationDirOf(file)), Show(c.dir));
    }
}

// Copies the probe to `dir` and runs it there: its file and directory.
std::pair<std::string, std::string> ProbePathsFrom(const std::filesystem::path& dir) {
    const auto program = dir / "win32_probe.exe";
    std::filesystem::copy_file(testing::TestBinaryDirWin32() + "\\win32_probe.exe", program,
                               std::filesystem::copy_options::overwrite_existing);
    const auto result = RunWin32Process({program.string(), "application-file"});
    std::filesystem::remove(program);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0u) << result.err;
    // Two lines, in text mode ("\r\n"), then the exit handler's.
    const auto first = result.out.find("\r\n");
    const auto second = result.out.find("\r\n", first + 2);
    if (second == std::string::npos)
        return {result.out, ""};
    return {result.out.substr(0, first), result.out.substr(first + 2, second - first - 2)};
}

TEST(Win32ApplicationFileTest, AProgramInADriveRootKeepsTheRootsSlash) {
    const auto [file, dir] = ProbePathsFrom("C:\\");
    EXPECT_EQ(file, "C:/win32_probe.exe");
    EXPECT_EQ(dir, "C:/");
}

TEST(Win32ApplicationFileTest, ANameLongerThanTheFirstReadIsReadWhole) {
    // 258 characters in all: past the first buffer of 256 bytes, within
    // MAX_PATH for a program Windows will start.
    TTempDir temp;
    const std::size_t base = temp.Path().generic_string().size();
    ASSERT_LT(base, 200u);
    const std::size_t name = std::string("/win32_probe.exe").size();
    auto deep = temp.Path();
    std::size_t remaining = 258 - base - name;
    for (; remaining > 201; remaining -= 101)
        deep /= std::string(100, 'a');
    deep /= std::string(remaining - 1, 'b');
    std::filesystem::create_directories(deep);
    const auto [file, dir] = ProbePathsFrom(deep);
    EXPECT_EQ(file.size(), 258u);
    EXPECT_EQ(file, (deep / "win32_probe.exe").generic_string());
    EXPECT_EQ(dir, deep.generic_string());
}

} // namespace
} // namespace launcher
