// The POSIX driver's hand-off to the desktop opener, through a fake opener.
#include "opener_fixture.h"
#include "system/desktop_opener_posix.h"
#include "system/system_driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/wait.h>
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
            env_.Set(name, *value);
        // Present but empty, so that no library is really preloaded here.
        env_.Set("LD_PRELOAD", "");
    }

    TFakeOpener opener_;
    TEnvScope env_;
    std::unique_ptr<TSystemDriver> driver_ = CreatePlatformSystemDriver();
};

TEST_F(PosixDriverTest, TheAddressReachesTheOpenerAsOneArgumentByteForByte) {
    const std::string addresses[] = {
        "http://downloads.example.com/tarvo2_beta.zip",
        "http://example.com/a b?x=\"1\"&y='2';z|w `id` $(id) $HOME\\",
        "http://example.com/line\nbreak\ttab %41%00",
        "-http",
        "http:\xC3\xA9\xFF",
    };
    for (const auto& address : addresses) {
        SCOPED_TRACE("address: " + address);
        opener_.ClearRecord();
        EXPECT_EQ(driver_->OpenURL(FromBytes(address)), 1);
        EXPECT_EQ(ToDisplayBytes(driver_->FailureReason()), "");
        ASSERT_TRUE(opener_.WaitForRecord());
        EXPECT_EQ(opener_.Args(), address + '\0');
        EXPECT_EQ(opener_.Info("argc"), "2");
    }
    EXPECT_FALSE(HasChildren());
}

TEST_F(PosixDriverTest, TheOpenerRunsDetachedWithNothingOfOurs) {
    // A descriptor of ours without close-on-exec must not reach the opener.
    std::ofstream keep(opener_.Dir().Path() / "held-open");
    const int inherited = dup(STDOUT_FILENO);
    ASSERT_EQ(driver_->OpenURL(u"http://example.com/"), 1);
    close(inherited);
    ASSERT_TRUE(opener_.WaitForRecord());
    EXPECT_EQ(opener_.Info("fds"), "0,1,2");
    EXPECT_EQ(opener_.Info("fd0"), "/dev/null");
    EXPECT_EQ(opener_.Info("fd1"), "/dev/null");
    EXPECT_EQ(opener_.Info("fd2"), "/dev/null");
    EXPECT_EQ(opener_.Info("ld_preload"), "absent");
    EXPECT_NE(opener_.Info("sid"), std::to_string(getsid(0)));
    EXPECT_FALSE(HasChildren());
}

TEST_F(PosixDriverTest, FileAddressesReachTheOpenerAsFileUrls) {
    ASSERT_EQ(driver_->OpenURL(u"file:/games/read me.txt#top"), 1);
    ASSERT_TRUE(opener_.WaitForRecord());
    EXPECT_EQ(opener_.Args(), std::string("file:///games/read%20me.txt#top") + '\0');
}

TEST_F(PosixDriverTest, UnitsNoByteCanCarryAreRefusedBeforeAnythingStarts) {
    const Text addresses[] = {
        u"http://example.com/\u012E\u012E/x",
        Text(u"http://example.com/a\0b", 22),
    };
    for (const auto& address : addresses) {
        SCOPED_TRACE("address: " + ToDisplayBytes(address));
        EXPECT_EQ(driver_->OpenURL(address), 0);
        EXPECT_NE(Find(driver_->FailureReason(), u"cannot be passed on as a byte"), -1)
            << ToDisplayBytes(driver_->FailureReason());
    }
    EXPECT_FALSE(opener_.Recorded());
}

TEST_F(PosixDriverTest, OpenerFailuresAreReportedWithTheirCause) {
    const auto bin = opener_.BinDir();
    std::filesystem::remove(bin + "/xdg-open");
    {
        std::ofstream broken(bin + "/xdg-open");
        broken << "#!/nonexistent/interpreter\n";
    }
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    EXPECT_EQ(driver_->OpenURL(u"http://example.com/"), 0);
    EXPECT_EQ(ToDisplayBytes(driver_->FailureReason()),
              "xdg-open could not be started: No such file or directory");

    std::filesystem::remove(bin + "/xdg-open");
    env_.Set("PATH", bin);
    EXPECT_EQ(driver_->OpenURL(u"http://example.com/"), 0);
    EXPECT_EQ(ToDisplayBytes(driver_->FailureReason()), "xdg-open was not found on PATH");

    std::filesystem::create_symlink(testing::TestBinaryDir() + "/fake_opener", bin + "/xdg-open");
    env_.Set("FAKE_OPENER_STATUS", "3");
    EXPECT_EQ(driver_->OpenURL(u"http://example.com/"), 0);
    EXPECT_EQ(ToDisplayBytes(driver_->FailureReason()), "xdg-open exited with status 3");
    EXPECT_FALSE(HasChildren());
}

TEST_F(PosixDriverTest, AnOpenerStillRunningAtTheBoundCountsAsHandedOff) {
    env_.Set("FAKE_OPENER_SLEEP", "60");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver_->OpenURL(u"http://example.com/"), 1);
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
