// Crash reporting and the unhandled-runtime-error exit on Windows, in child
// processes whose exit code is read whole (GetExitCodeProcess).
#include "support/process_win32.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>

namespace launcher {
namespace {

using testing::RunWin32Process;

// Standard output is in the C runtime's text mode, as for any Windows C
// program: each "\n" written arrives as "\r\n".

constexpr std::uint32_t kMinusOne = 0xFFFFFFFFu;
constexpr std::uint32_t kAccessViolation = 0xC0000005u;

std::string Probe() { return testing::TestBinaryDirWin32() + "\\win32_probe.exe"; }

TEST(Win32CrashTest, TheCRuntimesSignalNumbers) {
    EXPECT_EQ(SIGILL, 4);
    EXPECT_EQ(SIGSEGV, 11);
    EXPECT_EQ(SIGTERM, 15);
    EXPECT_EQ(SIGABRT, 22);
}

TEST(Win32CrashTest, CaughtSignalsEndAsAnUnhandledRuntimeError) {
    for (const int signal : {SIGILL, SIGSEGV, SIGABRT, SIGTERM}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        const auto result = RunWin32Process({Probe(), "signal", std::to_string(signal)});
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.out, "signal!:" + std::to_string(signal) + "\r\nexit handler ran\r\n");
        EXPECT_EQ(result.err, "Received Signal");
        EXPECT_EQ(result.exitCode, kMinusOne);
    }
}

TEST(Win32CrashTest, AbortIsCaughtAsSignal22) {
    const auto result = RunWin32Process({Probe(), "abort"});
    EXPECT_EQ(result.out, "signal!:22\r\nexit handler ran\r\n");
    EXPECT_EQ(result.err, "Received Signal");
    EXPECT_EQ(result.exitCode, kMinusOne);
}

TEST(Win32CrashTest, AnAccessViolationReachesTheUnhandledExceptionFilter) {
    const auto result = RunWin32Process({Probe(), "access-violation"});
    EXPECT_EQ(result.out, "exit handler ran\r\n");
    EXPECT_EQ(result.err, "Unhandled Memory Exception Error");
    EXPECT_EQ(result.exitCode, kMinusOne);
}

TEST(Win32CrashTest, AFaultWhileEndingEndsTheProcessAtOnce) {
    // After a caught signal.
    auto result = RunWin32Process({Probe(), "fault-in-exit"});
    EXPECT_EQ(result.out, "signal!:15\r\n");
    EXPECT_EQ(result.err, "Received Signal");
    EXPECT_EQ(result.exitCode, kAccessViolation);

    // After the filter's own report.
    result = RunWin32Process({Probe(), "fault-twice"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Unhandled Memory Exception Error");
    EXPECT_EQ(result.exitCode, kAccessViolation);
}

TEST(Win32CrashTest, UncaughtExceptionsEndWithTheirTextAndNoLineEnd) {
    const struct {
        const char* mode;
        const char* text;
    } cases[] = {
        {"runtime-error", "Attempt to do the impossible"},
        {"bad-alloc", "std::bad_alloc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto result = RunWin32Process({Probe(), c.mode});
        EXPECT_EQ(result.err, c.text);
        EXPECT_EQ(result.out, "exit handler ran\r\n");
        EXPECT_EQ(result.exitCode, kMinusOne);
    }
}

TEST(Win32CrashTest, ANormalRunIsQuiet) {
    const auto result = RunWin32Process({Probe()});
    EXPECT_EQ(result.out, "exit handler ran\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitCode, 0u);
}

} // namespace
} // namespace launcher
