// The built launcher, end to end, with a fake opener first on PATH.
#include "opener_fixture.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

using testing::RunProcess;
using testing::TFakeOpener;
using testing::TProcessOptions;

class LauncherTest : public ::testing::Test {
protected:
    TProcessOptions Options() const {
        TProcessOptions options;
        options.env = opener_.Env();
        options.workingDir = elsewhere_.Path().string();
        return options;
    }

    TFakeOpener opener_;
    testing::TTempDir elsewhere_;
};

TEST_F(LauncherTest, HandsTheShippedAddressOnAndEndsQuietly) {
    // However it is started, with whatever arguments.
    const std::vector<std::vector<std::string>> commands = {
        {LAUNCHER_BINARY},
        {LAUNCHER_BINARY, "--help", "two words", "http://other.example/"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.size());
        opener_.ClearRecord();
        const auto result = RunProcess(command, Options());
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        ASSERT_TRUE(opener_.WaitForRecord());
        EXPECT_EQ(opener_.Args(), std::string(LAUNCHER_SHIPPED_ADDRESS) + '\0');
    }
}

TEST_F(LauncherTest, TheSettingReachesTheOpenerByteForByte) {
    const auto result = RunProcess({SPECIAL_LAUNCHER_BINARY}, Options());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_TRUE(opener_.WaitForRecord());
    EXPECT_EQ(opener_.Args(),
              std::string("http://example.com/a?q=\"x\"&b=\\y;z'$(id)`id` |&<>") + '\0');
}

TEST_F(LauncherTest, ARelativeAddressResolvesAgainstTheProgramsDirectory) {
    testing::TTempDir app;
    const auto program = app.Path() / "launcher";
    std::filesystem::copy_file(RELATIVE_LAUNCHER_BINARY, program);

    // Missing next to the program: taken for a web address, as given.
    auto result = RunProcess({program.string()}, Options());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_TRUE(opener_.WaitForRecord());
    EXPECT_EQ(opener_.Args(), std::string("http:docs/read me.txt#top") + '\0');

    // Present: a file URL of the program's own directory, however it was
    // started.
    app.WriteFile("docs/read me.txt", "hello");
    opener_.ClearRecord();
    result = RunProcess({program.string()}, Options());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_TRUE(opener_.WaitForRecord());
    EXPECT_EQ(opener_.Args(), "file://" + app.Path().string() + "/docs/read%20me.txt#top" + '\0');
}

TEST_F(LauncherTest, AFailedHandOffIsReportedOnOneLineWithStatusOne) {
    const std::string prefix = "could not open \"" + std::string(LAUNCHER_SHIPPED_ADDRESS) + "\": ";

    auto options = Options();
    options.env["PATH"] = elsewhere_.Path().string();
    auto result = RunProcess({LAUNCHER_BINARY}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, prefix + "xdg-open was not found on PATH\n");

    options = Options();
    options.env["FAKE_OPENER_STATUS"] = "3";
    result = RunProcess({LAUNCHER_BINARY}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, prefix + "xdg-open exited with status 3\n");
}

} // namespace
} // namespace launcher
