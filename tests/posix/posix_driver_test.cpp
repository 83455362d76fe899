// The POSIX driver's hand-off to the desktop opener, through a fake opener.
#include "opener_fixture.h"
#include "support/text_io.h"
#include "system/detached_start_posix.h"
#include "system/open_url.h"
#include "system/program_search_posix.h"
#include "system/system_driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace launcher {
namespace {

using testing::TFakeOpener;

// Sets environment variables for the life of a test.
class TEnvScope {
public:
    void Set(const std::string& name, const std::string& value) {
        Remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    // Removes the variable when `value` is nothing.
    void SetOrUnset(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            return Set(name, *value);
        Remember(name);
        unsetenv(name.c_str());
    }
    ~TEnvScope() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    void Remember(const std::string& name) {
        if (saved_.count(name))
            return;
        const char* value = std::getenv(name.c_str());
        saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

bool HasChildren() {
    errno = 0;
    return !(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

class PosixDriverTest : public ::testing::Test {
protected:
    PosixDriverTest() {
        for (const auto& [name, value] : opener_.Env())
            env_.SetOrUnset(name, value);
        // Present but empty, so that no library is really preloaded here.
        env_.Set("LD_PRELOAD", "");
    }

    // Openers left running on purpose are ended with the test; a pid is only
    // taken for one of them while it still runs the fake opener.
    ~PosixDriverTest() override {
        for (const pid_t pid : opener_.Runs())
            if (testing::ReadFileText("/proc/" + std::to_string(pid) + "/comm") == "xdg-open\n")
                kill(pid, SIGKILL);
    }

    TFakeOpener opener_;
    TEnvScope env_;
    TSystemDriver& driver_ = PlatformSystemDriver();
};

// Addresses built to break out of the hand-off, through OpenURL as the
// launcher calls it. Each reaches the opener whole as its one argument, or
// is refused before anything starts; no command hidden in one ever runs.
TEST_F(PosixDriverTest, HostileAddressesReachTheOpenerWholeOrAreRefused) {
    testing::TTempDir canary;
    testing::TTempDir work;
    const std::string marker = canary.Path().string() + "/";
    const auto program = work.WriteFile("evil.sh", "#!/bin/sh\ntouch " + marker + "program-ran\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const std::string programUrl = "file://" + program.string();
    testing::TWorkingDirScope scope(work.Path());
    ReplaceSystemDriverForTesting(PlatformSystemDriver());

    const std::string web = "http://example.com/";
    const std::string notAByte = "cannot be passed on as a byte";
    const struct {
        const char* what;
        Text address;
        std::string argument;     // what the opener gets, or empty when refused
        std::string refusal = {}; // part of the reason when refused
    } cases[] = {
        {"shell separators",
         FromBytes(web + "a;touch " + marker + "semicolon&touch " + marker + "amp|touch " + marker +
                   "pipe&&touch " + marker + "and||touch " + marker + "or"),
         web + "a;touch " + marker + "semicolon&touch " + marker + "amp|touch " + marker +
             "pipe&&touch " + marker + "and||touch " + marker + "or"},
        {"substitutions",
         FromBytes(web + "$(touch " + marker + "dollar)`touch " + marker + "backtick`${HOME}$0"),
         web + "$(touch " + marker + "dollar)`touch " + marker + "backtick`${HOME}$0"},
        {"quotes, spaces and backslashes", FromBytes(web + "a b?x=\"1\"&y='2' \\\" \\' \\"),
         web + "a b?x=\"1\"&y='2' \\\" \\' \\"},
        {"line ends and tabs", FromBytes(web + "a\ntouch " + marker + "newline\r\tb\n"),
         web + "a\ntouch " + marker + "newline\r\tb\n"},
        {"percent escapes", FromBytes(web + "%00%0A%3B%25%2e%2e/%s%n%"),
         web + "%00%0A%3B%25%2e%2e/%s%n%"},
        {"bytes above ASCII", FromBytes("http:\xC3\xA9\xFF"), "http:\xC3\xA9\xFF"},
        {"an option for the opener", u"--help", "http:--help"},
        {"100 KiB", FromBytes(web + std::string(100 << 10, 'a')),
         web + std::string(100 << 10, 'a')},
        {"1 MiB, more than one argument may hold", FromBytes(web + std::string(1 << 20, 'a')), "",
         "could not be started: Argument list too long"},
        {"1 MiB of \"#\" in a file address", FromBytes("file:/" + std::string(1 << 20, '#')), "",
         "could not be started: Argument list too long"},
        {"a zero unit", FromBytes(web + "a") + u'\0' + FromBytes(";touch " + marker + "zero"), "",
         notAByte},
        {"units above 255", FromBytes(web) + u"\u012E\u012E/x", "", notAByte},
        {"a name whose low bytes name the program", u"evil.sh\u0100", "", notAByte},
        {"an executable program by name", u"evil.sh", programUrl},
        {"an executable program by path", FromBytes(program.string()), programUrl},
        {"an executable program as a file address", FromBytes("file:" + program.string()),
         programUrl},
        {"an executable program as a file URL", FromBytes(programUrl), programUrl},
    };
    // Through each opener of the chain in turn, those before it missing or
    // unset: xdg-open, a BROWSER command with "%s", `gio open`.
    const struct {
        std::string name;
        std::optional<std::string> browser;
        std::string leadingArguments; // before the address, each ended by a zero byte
    } openers[] = {
        {"xdg-open", std::nullopt, ""},
        {"browser", opener_.FakePath("browser") + " %s", ""},
        {"gio", std::nullopt, std::string("open") + '\0'},
    };
    for (const auto& opener : openers) {
        SCOPED_TRACE(opener.name);
        if (opener.name != "xdg-open") {
            std::filesystem::remove(opener_.FakePath("xdg-open"));
            opener_.Install(opener.name);
        }
        env_.SetOrUnset("BROWSER", opener.browser);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            opener_.ClearRecord();
            const int handedOff = OpenURL(c.address);
            const std::string reason(ToDisplayBytes(CurrentSystemDriver().FailureReason()));
            if (c.argument.empty()) {
                EXPECT_EQ(handedOff, 0);
                EXPECT_NE(reason.find(c.refusal), std::string::npos) << reason;
                EXPECT_EQ(opener_.Runs().size(), 0u);
            } else {
                EXPECT_EQ(handedOff, 1) << reason;
                EXPECT_EQ(opener_.Names(), std::vector<std::string>{opener.name});
                ASSERT_TRUE(opener_.WaitForRecord());
                EXPECT_EQ(opener_.Info("argc"), opener.leadingArguments.empty() ? "2" : "3");
                EXPECT_TRUE(opener_.Args() == opener.leadingArguments + c.argument + '\0')
                    << "the opener got " << opener_.Args().size()
                    << " bytes: " << opener_.Args().substr(0, 200);
            }
        }
    }
    EXPECT_FALSE(HasChildren());
    EXPECT_TRUE(std::filesystem::is_empty(canary.Path())) << "a hidden command ran";
    const auto entries = std::distance(std::filesystem::directory_iterator(work.Path()),
                                       std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 1) << "something was created in the working directory";
}

TEST_F(PosixDriverTest, TheOpenerRunsDetachedWithNothingOfOurs) {
    // A descriptor of ours without close-on-exec must not reach the opener.
    std::ofstream keep(opener_.Dir().Path() / "held-open");
    const int inherited = dup(STDOUT_FILENO);
    // Our standard input on a pipe for the hand-off: under CTest it is
    // already /dev/null, which would hide an opener that inherits it.
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const int savedInput = dup(STDIN_FILENO);
    dup2(pipeEnds[0], STDIN_FILENO);
    const int handedOff = driver_.OpenURL(BuildOpenAddress(u"http://example.com/"));
    dup2(savedInput, STDIN_FILENO);
    for (const int fd : {savedInput, pipeEnds[0], pipeEnds[1], inherited})
        close(fd);
    ASSERT_EQ(handedOff, 1);
    ASSERT_TRUE(opener_.WaitForRecord());
    opener_.ExpectStartedClean("xdg-open");
    EXPECT_FALSE(HasChildren());
}

// A "file:" address keeps its escapes; its anchor begins at the first "#".
// An address the launcher builds from a path escapes the path's own "%" and
// "#", so that the opener reads back the same names. "@" stands for the
// directory.
TEST_F(PosixDriverTest, FileAddressesReachTheOpenerAsFileUrls) {
    testing::TTempDir dir;
    for (const char* folder : {"a#b c", "#", "x#", "100%#", "50%41"})
        dir.WriteFile(std::string(folder) + "/readme.html");
    dir.WriteFile("caf\xC3\xA9.txt");
    dir.WriteFile("read me.txt");
    const std::string at = dir.Path().string();
    const auto expand = [&](std::string text) {
        for (auto place = text.find('@'); place != std::string::npos; place = text.find('@'))
            text.replace(place, 1, at);
        return text;
    };
    ReplaceSystemDriverForTesting(PlatformSystemDriver());

    const struct {
        const char* address;
        const char* url;
        const char* workingDir = ""; // within the directory
    } cases[] = {
        {"file:/games/read me.txt#top", "file:///games/read%20me.txt#top"},
        // Escapes written by a deployer reach the opener unchanged.
        {"file:@/caf%C3%A9.txt", "file://@/caf%C3%A9.txt"},
        {"file:@/read%20me.txt#top", "file://@/read%20me.txt#top"},
        {"file:@/a%23b%20c/readme.html#sec", "file://@/a%23b%20c/readme.html#sec"},
        {"file:@/caf\xC3\xA9.txt", "file://@/caf%C3%A9.txt"},
        // A raw "#" starts the anchor, whatever is on disk.
        {"file:@/a#b c/readme.html#sec", "file://@/a#b c/readme.html#sec"},
        {"file:@/100%#/readme.html", "file://@/100%25#/readme.html"},
        // Already in the "file://" form: kept as it stands.
        {"file:///already/a%20url#x", "file:///already/a%20url#x"},
        {"FILE://host/share", "FILE://host/share"},
        // Relative, made absolute against the working directory, whose own
        // names are escaped.
        {"file:caf%C3%A9.txt", "file://@/50%2541/caf%C3%A9.txt", "50%41"},
        {"file:readme.html#sec", "file://@/a%23b%20c/readme.html#sec", "a#b c"},
        {"file:./readme.html", "file://@/100%25%23/readme.html", "100%#"},
        // A relative name next to the program, as the launcher opens it.
        {"readme.html#sec", "file://@/a%23b%20c/readme.html#sec", "a#b c"},
        {"readme.html", "file://@/100%25%23/readme.html", "100%#"},
        {"readme.html", "file://@/50%2541/readme.html", "50%41"},
        {"readme.html", "file://@/%23/readme.html", "#"},
        {"readme.html#", "file://@/x%23/readme.html#", "x#"},
        {"read me.txt#top", "file://@/read%20me.txt#top"},
        {"caf\xC3\xA9.txt", "file://@/caf%C3%A9.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("address: ") + c.address + ", in \"" + c.workingDir + "\"");
        opener_.ClearRecord();
        testing::TWorkingDirScope scope(dir.Path() / c.workingDir);
        ASSERT_EQ(OpenURL(FromBytes(expand(c.address))), 1)
            << ToDisplayBytes(CurrentSystemDriver().FailureReason());
        ASSERT_TRUE(opener_.WaitForRecord());
        EXPECT_EQ(opener_.Args(), expand(c.url) + '\0');
    }
}

TEST_F(PosixDriverTest, OpenerFailuresAreReportedWithTheirCause) {
    const auto bin = opener_.BinDir();
    std::filesystem::remove(bin + "/xdg-open");
    {
        std::ofstream broken(bin + "/xdg-open");
        broken << "#!/nonexistent/interpreter\n";
    }
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    EXPECT_EQ(driver_.OpenURL(BuildOpenAddress(u"http://example.com/")), 0);
    const std::string restOfTheChain =
        "; BROWSER is not set; gio was not found; x-www-browser was not found";
    EXPECT_EQ(ToDisplayBytes(driver_.FailureReason()),
              "xdg-open could not be started: No such file or directory" + restOfTheChain);

    std::filesystem::remove(bin + "/xdg-open");
    env_.Set("PATH", bin);
    EXPECT_EQ(driver_.OpenURL(BuildOpenAddress(u"http://example.com/")), 0);
    EXPECT_EQ(ToDisplayBytes(driver_.FailureReason()), "xdg-open was not found" + restOfTheChain);

    std::filesystem::create_symlink(testing::TestBinaryDir() + "/fake_opener", bin + "/xdg-open");
    env_.Set("FAKE_OPENER_STATUS", "3");
    EXPECT_EQ(driver_.OpenURL(BuildOpenAddress(u"http://example.com/")), 0);
    EXPECT_EQ(ToDisplayBytes(driver_.FailureReason()),
              "xdg-open found no program to open it (status 3)" + restOfTheChain);

    // A file whose path holds a "\" is not given to xdg-open, which may read
    // it as another character; one in the anchor does not count.
    const struct {
        const char16_t* address;
        bool xdgOpenTried;
    } files[] = {
        {u"file:/srv/AC%5CDC/read.txt", false},
        {u"FILE:/srv/back%5cnslash/read.txt", false},
        {u"file:/srv/AC\\DC/read.txt", false},
        {u"file:/srv/ACDC/read.txt#%5C", true},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(ToDisplayBytes(file.address));
        opener_.ClearRecord();
        EXPECT_EQ(driver_.OpenURL(BuildOpenAddress(file.address)), 0);
        EXPECT_EQ(ToDisplayBytes(driver_.FailureReason()),
                  (file.xdgOpenTried ? "xdg-open found no program to open it (status 3)"
                                     : "xdg-open was not tried, since it may read the \\ in the "
                                       "path as another character") +
                      restOfTheChain);
        EXPECT_EQ(opener_.Recorded(), file.xdgOpenTried);
    }
    EXPECT_FALSE(HasChildren());
}

TEST_F(PosixDriverTest, AnOpenerStillRunningAtTheBoundCountsAsHandedOff) {
    env_.Set("FAKE_OPENER_SLEEP", "60");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver_.OpenURL(BuildOpenAddress(u"http://example.com/")), 1);
    const auto waited = std::chrono::steady_clock::now() - start;
    // A hang guard with a wide margin, not a measurement.
    EXPECT_GE(waited, kOpenerVerdictTimeout - std::chrono::milliseconds(100));
    EXPECT_LT(waited, kOpenerVerdictTimeout + std::chrono::seconds(8));
    ASSERT_TRUE(opener_.WaitForRecord());
    const pid_t opener = std::stoi(opener_.Info("pid"));
    EXPECT_EQ(kill(opener, 0), 0) << "the opener should be left running";
    EXPECT_FALSE(HasChildren());
    kill(opener, SIGKILL);
}

// The helper's wait ends as soon as the opener does, not at the bound: an
// opener that exits at once is reported in seconds though a minute is
// allowed. A check that the wait wakes up, with a margin no busy machine
// reaches when it does.
TEST_F(PosixDriverTest, AQuickVerdictComesBackBeforeTheBound) {
    const auto start = std::chrono::steady_clock::now();
    const TOpenerVerdict verdict = RunDesktopOpener(
        FindOnPath("xdg-open"), {"xdg-open", "http://example.com/"}, std::chrono::minutes(1));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(verdict.kind, TOpenerVerdict::kExited);
    EXPECT_EQ(verdict.value, 0);
    EXPECT_LT(waited, std::chrono::seconds(10)) << "the helper waited for the bound";
}

// A long-lived program that hands off many addresses keeps no child, zombie
// or other: quick openers are reaped as they end, and never-ending ones run
// on by themselves.
TEST_F(PosixDriverTest, ManyHandOffsLeaveNoChildBehind) {
    constexpr std::size_t kQuick = 100;
    for (std::size_t i = 0; i < kQuick; ++i)
        ASSERT_EQ(
            driver_.OpenURL(BuildOpenAddress(FromBytes("http://example.com/" + std::to_string(i)))),
            1);
    EXPECT_FALSE(HasChildren());

    // Never-ending openers, with a short bound to afford many; one at the
    // real bound is AnOpenerStillRunningAtTheBoundCountsAsHandedOff's.
    env_.Set("FAKE_OPENER_SLEEP", "60");
    constexpr std::size_t kNeverEnding = 100;
    const Bytes opener = FindOnPath("xdg-open");
    for (std::size_t i = 0; i < kNeverEnding; ++i)
        ASSERT_EQ(RunDesktopOpener(opener, {"xdg-open", "http://example.com/"},
                                   std::chrono::milliseconds(20))
                      .kind,
                  TOpenerVerdict::kStillRunning);
    EXPECT_FALSE(HasChildren());

    // Every opener ran once, and the never-ending ones still run.
    const std::size_t total = kQuick + kNeverEnding;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (opener_.Runs().size() < total && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto runs = opener_.Runs();
    ASSERT_EQ(runs.size(), total);
    for (std::size_t i = kQuick; i < total; ++i)
        EXPECT_EQ(kill(runs[i], 0), 0) << "never-ending opener " << runs[i] << " is gone";
}

TEST(FindOnPathTest, SkipsRelativeAndEmptyEntries) {
    testing::TTempDir dir;
    dir.WriteFile("tool", "#!/bin/sh\n");
    std::filesystem::permissions(dir.Path() / "tool", std::filesystem::perms::owner_all);
    testing::TWorkingDirScope scope(dir.Path());
    TEnvScope env;
    env.Set("PATH", ":.:" + dir.Path().string());
    EXPECT_EQ(FindOnPath("tool"), (dir.Path() / "tool").string());
    env.Set("PATH", ":.");
    EXPECT_EQ(FindOnPath("tool"), "");
}

} // namespace
} // namespace launcher
