// The launcher through the real xdg-open, in a private desktop setting: a
// temporary HOME, XDG data and config directories, and a display variable
// that nothing connects to (xdg-open only consults desktop entries when one
// is set).
#include "opener_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace launcher {
namespace {

using testing::RunProcess;
using testing::TProcessOptions;

bool OnSystemPath(const std::string& name) {
    for (const char* dir : {"/usr/local/bin/", "/usr/bin/", "/bin/"})
        if (access((dir + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

class RealXdgOpenTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OnSystemPath("xdg-open"))
            GTEST_SKIP() << "xdg-open is not installed";
        home_.MakeDir("data/applications");
        home_.MakeDir("config");
    }

    // A desktop-less environment in which only what the test sets is known.
    TProcessOptions Options() const {
        TProcessOptions options;
        options.workingDir = home_.Path().string();
        const std::string home = home_.Path().string();
        options.env = {
            {"PATH", "/usr/local/bin:/usr/bin:/bin"},
            {"HOME", home},
            {"XDG_DATA_HOME", home + "/data"},
            {"XDG_CONFIG_HOME", home + "/config"},
            {"XDG_DATA_DIRS", "/usr/share"},
            {"XDG_CONFIG_DIRS", home + "/no-system-config"},
            {"FAKE_OPENER_RECORD", recorder_.RecordDir()},
            {"BROWSER", std::nullopt},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"XDG_CURRENT_DESKTOP", std::nullopt},
            {"DESKTOP_SESSION", std::nullopt},
            {"KDE_FULL_SESSION", std::nullopt},
            {"GNOME_DESKTOP_SESSION_ID", std::nullopt},
        };
        return options;
    }

    std::string FakeOpener() const { return testing::TestBinaryDir() + "/fake_opener"; }

    testing::TTempDir home_;
    testing::TFakeOpener recorder_;
};

TEST_F(RealXdgOpenTest, AWebAddressReachesTheBrowser) {
    auto options = Options();
    options.env["BROWSER"] = FakeOpener();
    const auto result = RunProcess({LAUNCHER_BINARY}, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(recorder_.WaitForRecord());
    EXPECT_EQ(recorder_.Args(), std::string(LAUNCHER_SHIPPED_ADDRESS) + '\0');
}

TEST_F(RealXdgOpenTest, AFileWithASpaceOpensWithTheHandlerForItsType) {
    if (!OnSystemPath("file") && !OnSystemPath("mimetype"))
        GTEST_SKIP() << "xdg-mime needs file(1) to know the type";
    std::ofstream(home_.Path() / "data/applications/recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << FakeOpener()
        << " %f\nMimeType=text/plain;\n";
    std::ofstream(home_.Path() / "config/mimeapps.list")
        << "[Default Applications]\ntext/plain=recorder.desktop\n";

    testing::TTempDir app;
    const auto program = app.Path() / "launcher";
    std::filesystem::copy_file(RELATIVE_LAUNCHER_BINARY, program);
    app.WriteFile("docs/read me.txt", "some plain text\n");

    auto options = Options();
    options.env["DISPLAY"] = ":424242";
    const auto result = RunProcess({program.string()}, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_TRUE(recorder_.WaitForRecord());
    EXPECT_EQ(recorder_.Args(), (app.Path() / "docs/read me.txt").string() + '\0');
}

TEST_F(RealXdgOpenTest, NoBrowserKnownMakesTheLauncherFail) {
    for (const char* browser : {"x-www-browser", "www-browser", "links2", "elinks", "links", "lynx",
                                "w3m", "run-mailcap"})
        if (OnSystemPath(browser))
            GTEST_SKIP() << browser << " is installed, so a browser is known";
    const auto result = RunProcess({LAUNCHER_BINARY}, Options());
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "could not open \"" + std::string(LAUNCHER_SHIPPED_ADDRESS) +
                              "\": xdg-open exited with status 3\n");
    EXPECT_FALSE(recorder_.Recorded());
}

} // namespace
} // namespace launcher
