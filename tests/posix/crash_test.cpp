// Crash reporting and the unhandled-runtime-error exit, in child processes.
#include "support/process_posix.h"

#include <gtest/gtest.h>

#include <csignal>

namespace launcher {
namespace {

using testing::RunProcess;
using testing::TestBinaryDir;

std::string Probe() { return TestBinaryDir() + "/crash_probe"; }

TEST(CrashTest, CaughtSignalsEndAsAnUnhandledRuntimeError) {
    for (const int signal : {SIGILL, SIGSEGV, SIGABRT, SIGTERM}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        const auto result = RunProcess({Probe(), "signal", std::to_string(signal)});
        EXPECT_EQ(result.out, "signal!:" + std::to_string(signal) + "\nexit handler ran\n");
        EXPECT_EQ(result.err, "Received Signal");
        EXPECT_EQ(result.exitStatus, 255);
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto result = RunProcess({Probe(), c.mode});
        EXPECT_EQ(result.err, c.text);
        EXPECT_EQ(result.out, "exit handler ran\n");
        EXPECT_EQ(result.exitStatus, 255);
    }
}

TEST(CrashTest, ANormalRunIsQuiet) {
    const auto result = RunProcess({Probe()});
    EXPECT_EQ(result.out, "exit handler ran\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

} // namespace
} // namespace launcher
