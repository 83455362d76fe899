// The launcher through the real xdg-open and the real `gio open`, in a
// private desktop setting: a temporary HOME, XDG data and config
// directories, a display variable that nothing connects to (xdg-open only
// consults desktop entries when one is set), and a PATH that holds only the
// tools these programs use, so that no browser, desktop opener or D-Bus
// tool of the system's can be reached.
#include "opener_fixture.h"
#include "support/text_io.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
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

class RealOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        home_.MakeDir("data/applications");
        home_.MakeDir("config");
    }

    // Links the tools of the system's named into the private PATH.
    void ProvideTools(const std::vector<std::string>& names) const {
        testing::LinkSystemTools(ToolDir(), names);
    }
    std::string ToolDir() const { return home_.Path().string() + "/tools"; }

    // A desktop-less environment in which only what the test sets is known.
    TProcessOptions Options() const {
        TProcessOptions options;
        options.workingDir = home_.Path().string();
        const std::string home = home_.Path().string();
        options.env = {
            {"PATH", ToolDir()},
            {"HOME", home},
            {"XDG_DATA_HOME", home + "/data"},
            {"XDG_CONFIG_HOME", home + "/config"},
            {"XDG_DATA_DIRS", home + "/no-system-data"},
            {"XDG_CONFIG_DIRS", home + "/no-system-config"},
            {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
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

// What the real xdg-open runs: its own helpers, the shell's tools, file(1)
// for a file's type. Left out: the D-Bus and X tools it uses to detect a
// desktop, so that it works as on a desktop-less machine.
const std::vector<std::string> kXdgOpenTools = {
    "xdg-open", "xdg-mime", "sh",   "awk",      "basename", "cat", "cut",   "egrep",
    "file",     "grep",     "head", "readlink", "sed",      "tr",  "uname", "which"};

class RealXdgOpenTest : public RealOpenerTest {
protected:
    void SetUp() override {
        if (!OnSystemPath("xdg-open"))
            GTEST_SKIP() << "xdg-open is not installed";
        RealOpenerTest::SetUp();
        ProvideTools(kXdgOpenTools);
    }
};

// xdg-open with no handler known hands the address to BROWSER itself.
TEST_F(RealXdgOpenTest, AWebAddressReachesTheBrowser) {
    auto options = Options();
    options.env["BROWSER"] = FakeOpener();
    const auto result = RunProcess({LAUNCHER_BINARY}, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(recorder_.WaitForRecord());
    EXPECT_EQ(recorder_.Args(), std::string(LAUNCHER_SHIPPED_ADDRESS) + '\0');
    EXPECT_EQ(recorder_.Names(), std::vector<std::string>{"fake_opener"});
    EXPECT_EQ(recorder_.Info("parent"), "xdg-open");
}

// When BROWSER's browser fails, xdg-open (which tries it twice) finds no
// program (status 3), and the launcher goes on: BROWSER, then gio.
TEST_F(RealXdgOpenTest, ItsFailureSendsTheLauncherOnThroughTheChain) {
    recorder_.Install("browser");
    std::filesystem::create_symlink(FakeOpener(), ToolDir() + "/gio");
    auto options = Options();
    options.env["BROWSER"] = recorder_.FakePath("browser");
    options.env["FAKE_OPENER_STATUS_browser"] = "1";
    const auto result = RunProcess({LAUNCHER_BINARY}, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(recorder_.Names(),
              (std::vector<std::string>{"browser", "browser", "browser", "gio"}));
    EXPECT_EQ(recorder_.ArgsOf("gio"),
              std::string("open") + '\0' + LAUNCHER_SHIPPED_ADDRESS + '\0');
    EXPECT_EQ(recorder_.InfoOf("browser", "parent"), "launcher");
    EXPECT_EQ(recorder_.InfoOf("gio", "parent"), "launcher");
}

// A file beside the program opens with the handler for its type, and the
// opener reads back the file the launcher meant: from a "file:" address
// whose escapes were written by the deployer, and from one the launcher
// built from a folder whose name holds a "%" or a "\" (a decoy stands where
// decoding that name would lead, or where a shell's echo would take "\n"
// for a line end). xdg-open opens the first three; gio, with xdg-open there
// too, the ones with a "\".
TEST_F(RealXdgOpenTest, AFileOpensWithTheHandlerForItsTypeFromTheAddressMeant) {
    if (!OnSystemPath("file") && !OnSystemPath("mimetype"))
        GTEST_SKIP() << "xdg-mime needs file(1) to know the type";
    const bool withGio = OnSystemPath("gio");
    if (withGio)
        ProvideTools({"gio"});
    std::ofstream(home_.Path() / "data/applications/recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << FakeOpener()
        << " %f\nMimeType=text/plain;\n";
    std::ofstream(home_.Path() / "config/mimeapps.list")
        << "[Default Applications]\ntext/plain=recorder.desktop\n";

    const struct {
        const char* what;
        std::string program;
        std::string folder; // where the program lies, within a fresh directory
        std::string file;   // the file it should open, beside the program
        std::string decoy;  // a folder that a misread name would lead to
    } cases[] = {
        {"\"docs/read me.txt\", a space in its name", RELATIVE_LAUNCHER_BINARY, "games",
         "docs/read me.txt", "50A"},
        {"\"file:caf%C3%A9/read%20me.txt\"", ESCAPED_LAUNCHER_BINARY, "games",
         "caf\xC3\xA9/read me.txt", "50A"},
        {"\"docs/read me.txt\" in a folder named 50%41", RELATIVE_LAUNCHER_BINARY, "50%41",
         "docs/read me.txt", "50A"},
        {"\"docs/read me.txt\" in a folder named AC\\DC", RELATIVE_LAUNCHER_BINARY, "AC\\DC",
         "docs/read me.txt", "AC/DC"},
        {"\"docs/read me.txt\" in a folder named back\\nslash", RELATIVE_LAUNCHER_BINARY,
         "back\\nslash", "docs/read me.txt", "back\nslash"},
        {"\"file:caf%C3%A9/read%20me.txt\" in a folder named back\\nslash", ESCAPED_LAUNCHER_BINARY,
         "back\\nslash", "caf\xC3\xA9/read me.txt", "back\nslash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!withGio && c.folder.find('\\') != std::string::npos) {
            std::cout << "skipped " << c.what << ": gio is not installed\n";
            continue;
        }
        recorder_.ClearRecord();
        testing::TTempDir dir;
        const auto program = dir.Path() / c.folder / "launcher";
        dir.WriteFile(c.folder + "/" + c.file, "the right file\n");
        dir.WriteFile(c.decoy + "/" + c.file, "a decoy\n");
        std::filesystem::copy_file(c.program, program);
        auto options = Options();
        options.env["DISPLAY"] = ":424242";
        const auto result = RunProcess({program.string()}, options);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        ASSERT_TRUE(recorder_.WaitForRecord());
        EXPECT_EQ(recorder_.Args(), (dir.Path() / c.folder / c.file).string() + '\0');
    }
}

// A PATH with an empty entry (a common slip) makes xdg-open's own search look
// in the current directory. The opener runs in "/", so a program planted
// beside the launcher in Downloads is never found there.
TEST_F(RealXdgOpenTest, AProgramPlantedBesideTheLauncherNeverRuns) {
    testing::TTempDir downloads;
    const auto program = downloads.Path() / "launcher";
    std::filesystem::copy_file(LAUNCHER_BINARY, program);
    std::filesystem::copy_file(FakeOpener(), downloads.Path() / "www-browser");
    auto options = Options();
    options.env["PATH"] = ToolDir() + ":";
    options.workingDir = downloads.Path().string();
    const auto result = RunProcess({program.string()}, options);
    EXPECT_EQ(result.exitStatus, 1) << "something opened the address";
    EXPECT_FALSE(recorder_.Recorded()) << "the planted " << recorder_.Names().front() << " ran";
}

// Whatever browsers the machine has: none is on the private PATH.
TEST_F(RealXdgOpenTest, NoBrowserKnownMakesTheLauncherFail) {
    const auto result = RunProcess({LAUNCHER_BINARY}, Options());
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "could not open \"" + std::string(LAUNCHER_SHIPPED_ADDRESS) +
                              "\": xdg-open found no program to open it (status 3); BROWSER is "
                              "not set; gio was not found; x-www-browser was not found\n");
    EXPECT_FALSE(recorder_.Recorded());
}

// `gio open`, with xdg-open missing, opens a web address with the handler
// registered for its scheme.
TEST_F(RealOpenerTest, GioOpensAWebAddressWithTheHandlerForItsScheme) {
    const bool withGio = OnSystemPath("gio");
    if (withGio)
        ProvideTools({"gio"});
    std::ofstream(home_.Path() / "data/applications/recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << FakeOpener()
        << " %u\nMimeType=x-scheme-handler/http;\n";
    std::ofstream(home_.Path() / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/http=recorder.desktop\n";

    const auto result = RunProcess({LAUNCHER_BINARY}, Options());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(recorder_.WaitForRecord());
    EXPECT_EQ(recorder_.Args(), std::string(LAUNCHER_SHIPPED_ADDRESS) + '\0');
    EXPECT_EQ(recorder_.Names(), std::vector<std::string>{"fake_opener"});
}

// Without a handler, gio fails and the line says so.
TEST_F(RealOpenerTest, GioWithoutAHandlerIsReported) {
    const bool withGio = OnSystemPath("gio");
    if (withGio)
        ProvideTools({"gio"});
    const auto result = RunProcess({LAUNCHER_BINARY}, Options());
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "could not open \"" + std::string(LAUNCHER_SHIPPED_ADDRESS) +
                              "\": xdg-open was not found; BROWSER is not set; gio failed "
                              "(status 2); x-www-browser was not found\n");
}

} // namespace
} // namespace launcher
