// Crash reporting and the unhandled-runtime-error exit on Windows, in child
// processes whose exit code is read whole (GetExitCodeProcess).
#include "support/process_win32.h"
#include "support/text_io.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>

namespace launcher {
namespace {

using testing::RunWin32Process;

// Standard output is in the C runtime's text mode, as for any Windows C
// program: each "\n" written arrives as "\r\n".

constexpr std::uint32_t kMinusOne = 0xFFFFFFFFu;

std::string Probe() { return testing::TestBinaryDirWin32() + "\\win32_probe.exe"; }

TEST(Win32CrashTest, TheCRuntimesSignalNumbers) {
    EXPECT_EQ(SIGILL, 4);
    EXPECT_EQ(SIGSEGV, 11);
    EXPECT_EQ(SIGTERM, 15);
    EXPECT_EQ(SIGABRT, 22);
}

TEST(Win32CrashTest, CaughtSignalsEndAtOnceWithTheirLineAndStatusMinusOne) {
    // No "exit handler ran": the process ends without exit handlers.
    for (const int signal : {SIGILL, SIGSEGV, SIGABRT, SIGTERM}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        const auto result = RunWin32Process({Probe(), "signal", std::to_string(signal)});
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.out, "signal!:" + std::to_string(signal) + "\r\n");
        EXPECT_EQ(result.err, "Received Signal");
        EXPECT_EQ(result.exitCode, kMinusOne);
    }
}

TEST(Win32CrashTest, AbortIsCaughtAsSignal22) {
    const auto result = RunWin32Process({Probe(), "abort"});
    EXPECT_EQ(result.out, "signal!:22\r\n");
    EXPECT_EQ(result.err, "Received Signal");
    EXPECT_EQ(result.exitCode, kMinusOne);
}

TEST(Win32CrashTest, FaultsReachTheUnhandledExceptionFilter) {
    // A stack overflow is reported from the stack kept back for it. Wine
    // gives a thread some stack past its guard page of its own, whatever the
    // program keeps back, so here this row cannot fail for want of it (see
    // docs/windows.md).
    for (const char* mode : {"access-violation", "stack-overflow"}) {
        SCOPED_TRACE(mode);
        const auto result = RunWin32Process({Probe(), mode});
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "Unhandled Memory Exception Error");
        EXPECT_EQ(result.exitCode, kMinusOne);
    }
}

TEST(Win32CrashTest, StackIsKeptBackForReportingAStackOverflow) {
    // What the row above cannot show under Wine: without stack kept back,
    // Windows leaves the filter only what remains past the guard page. The
    // dispatch, the filters and the write fit well within 32 KiB.
    const auto result = RunWin32Process({Probe(), "stack-guarantee"});
    ASSERT_EQ(result.exitCode, 0u) << result.err;
    EXPECT_GE(std::stoul(result.out), 32u * 1024) << result.out;
}

TEST(Win32CrashTest, NoExitHandlerRunsAfterACrash) {
    // Each probe leaves an exit handler that would fault, and so end the
    // process with an access violation, should it run.
    const struct {
        const char* mode;
        const char* out;
        const char* err;
    } cases[] = {
        {"signal-then-faulting-exit-handler", "signal!:15\r\n", "Received Signal"},
        {"fault-then-faulting-exit-handler", "", "Unhandled Memory Exception Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto result = RunWin32Process({Probe(), c.mode});
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.exitCode, kMinusOne);
    }
}

TEST(Win32CrashTest, RuntimeErrorsEndWithTheirTextAndNoLineEnd) {
    const struct {
        const char* mode;
        const char* text;
    } cases[] = {
        {"runtime-error", "Attempt to do the impossible"},
        {"huge-text", "Out of memory: 8796093022210 bytes could not be allocated"},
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
