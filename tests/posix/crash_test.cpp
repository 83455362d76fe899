// Crash reporting and the unhandled-runtime-error exit, in child processes.
#include "support/process_posix.h"

#include <gtest/gtest.h>

#include <csignal>

namespace launcher {
namespace {

using testing::RunProcess;
using testing::TestBinaryDir;
using testing::TRunningProcess;

std::string Probe() { return TestBinaryDir() + "/crash_probe"; }

constexpr int kCaughtSignals[] = {SIGILL, SIGSEGV, SIGABRT, SIGTERM};

std::string Number(int signal) { return std::to_string(signal); }

TEST(CrashTest, CaughtSignalsEndAsAnUnhandledRuntimeError) {
    for (const int signal : kCaughtSignals) {
        SCOPED_TRACE("signal " + Number(signal));
        const auto result = RunProcess({Probe(), "signal", Number(signal)});
        EXPECT_EQ(result.out, "signal!:" + Number(signal) + "\nexit handler ran\n");
        EXPECT_EQ(result.err, "Received Signal");
        EXPECT_EQ(result.exitStatus, 255);
    }
}

TEST(CrashTest, SignalsSentFromOutsideEndAsAnUnhandledRuntimeError) {
    for (const int signal : kCaughtSignals) {
        SCOPED_TRACE("signal " + Number(signal));
        TRunningProcess probe({Probe(), "wait"}, {});
        ASSERT_TRUE(probe.WaitForOutput("ready\n"));
        probe.Signal(signal);
        const auto result = probe.Finish();
        EXPECT_EQ(result.out, "ready\nsignal!:" + Number(signal) + "\nexit handler ran\n");
        EXPECT_EQ(result.err, "Received Signal");
        EXPECT_EQ(result.exitStatus, 255);
    }
}

// While the exit handlers run, every caught signal, the first one included,
// has its default action again: the process ends instead of handling it a
// second time or waiting for ever.
TEST(CrashTest, ASecondSignalDuringTheExitEndsTheProcess) {
    for (const int first : kCaughtSignals) {
        for (const int second : kCaughtSignals) {
            SCOPED_TRACE("signal " + Number(first) + ", then " + Number(second));
            TRunningProcess probe({Probe(), "wait-stuck-in-exit"}, {});
            ASSERT_TRUE(probe.WaitForOutput("ready\n"));
            probe.Signal(first);
            ASSERT_TRUE(probe.WaitForOutput("in exit\n"));
            probe.Signal(second);
            const auto result = probe.Finish(10);
            EXPECT_FALSE(result.timedOut);
            EXPECT_EQ(result.signal, second);
            EXPECT_EQ(result.out, "ready\nsignal!:" + Number(first) + "\nin exit\n");
            EXPECT_EQ(result.err, "Received Signal");
        }
    }
}

TEST(CrashTest, ARealFaultIsCaught) {
    const auto result = RunProcess({Probe(), "segv"});
    EXPECT_EQ(result.out, "signal!:" + std::to_string(SIGSEGV) + "\nexit handler ran\n");
    EXPECT_EQ(result.err, "Received Signal");
    EXPECT_EQ(result.exitStatus, 255);
}

TEST(CrashTest, AFaultDuringTheExitEndsTheProcessInsteadOfLooping) {
    const auto result = RunProcess({Probe(), "fault-in-exit"});
    EXPECT_EQ(result.out, "signal!:" + std::to_string(SIGTERM) + "\n");
    EXPECT_EQ(result.err, "Received Signal");
    EXPECT_EQ(result.signal, SIGSEGV);
}

TEST(CrashTest, UncaughtExceptionsEndWithTheirTextAndNoLineEnd) {
    const struct {
        const char* mode;
        const char* text;
    } cases[] = {
        {"runtime-error", "Attempt to do the impossible"},
        {"bad-alloc", "std::bad_alloc"},
        {"terminate", "Escaped a noexcept function"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto result = RunProcess({Probe(), c.mode});
        EXPECT_EQ(result.err, c.text);
        EXPECT_EQ(result.out, "exit handler ran\n");
        EXPECT_EQ(result.exitStatus, 255);
    }
}

TEST(CrashTest, AnExceptionBeforeMainEndsAsAnUnhandledRuntimeError) {
    testing::TProcessOptions options;
    options.env.emplace("CRASH_PROBE_THROW_AT_START", std::string("1"));
    const auto result = RunProcess({Probe()}, options);
    EXPECT_EQ(result.err, "Thrown before main");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exitStatus, 255);
}

TEST(CrashTest, ANormalRunIsQuiet) {
    const auto result = RunProcess({Probe()});
    EXPECT_EQ(result.out, "exit handler ran\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

} // namespace
} // namespace launcher
