// Launcher programs started by a Windows parent with their standard streams
// on pipes: GUI-subsystem programs whose output still arrives.
#include "support/process_win32.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

using testing::RunWin32Process;

// A program built beside the tests, or at a path relative to them.
std::string Tool(const std::string& name) { return testing::TestBinaryDirWin32() + "\\" + name; }

TEST(Win32LauncherTest, HandsTheShippedAddressOnAndEndsQuietly) {
    testing::TTempDir elsewhere;
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"--help", "two words", "http://other.example/"}}) {
        SCOPED_TRACE(arguments.size());
        std::vector<std::string> command = {Tool(LAUNCHER_PROGRAM)};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const auto result = RunWin32Process(command, elsewhere.Path().string());
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.exitCode, 0u) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
    }
}

TEST(Win32LauncherTest, AFailedHandOffIsReportedOnRedirectedStandardError) {
    testing::TTempDir elsewhere;
    const auto result =
        RunWin32Process({Tool("test_launcher_unopenable.exe")}, elsewhere.Path().string());
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 1u);
    EXPECT_EQ(result.out, "");
    const std::string prefix = "could not open \"file:C:/launcher-test-missing/read me.html\": "
                               "the shell could not open it: file not found "
                               "(ShellExecuteExW error 2), system error ";
    EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
    // One line, ended as text mode ends it.
    EXPECT_TRUE(result.err.ends_with("\r\n")) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

} // namespace
} // namespace launcher
