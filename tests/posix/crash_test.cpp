// Crash reporting and the unhandled-runtime-error exit, in child processes.
#include "support/process_posix.h"
#include "support/text_io.h"
#include "system/system_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <random>
#include <thread>

namespace launcher {
namespace {

using testing::kUnderSanitizer;
using testing::RunProcess;
using testing::TestBinaryDir;
using testing::TRunningProcess;

std::string Probe() { return TestBinaryDir() + "/crash_probe"; }

constexpr int kCaughtSignals[] = {SIGILL, SIGSEGV, SIGABRT, SIGTERM};

std::string Number(int signal) { return std::to_string(signal); }

// A caught signal ends the process at once: the exit handlers, which the
// fault may have interrupted, do not run.
TEST(CrashTest, CaughtSignalsEndAsAnUnhandledRuntimeError) {
    for (const int signal : kCaughtSignals) {
        SCOPED_TRACE("signal " + Number(signal));
        const auto result = RunProcess({Probe(), "signal", Number(signal)});
        EXPECT_EQ(result.out, "signal!:" + Number(signal) + "\n");
        EXPECT_EQ(result.err, "Received Signal");
        EXPECT_EQ(result.exitStatus, 255);
    }
    // A stack overflow leaves the handler no room on the thread's stack.
    for (const char* fault : {"segv", "recurse"}) {
        SCOPED_TRACE(fault);
        const auto result = RunProcess({Probe(), fault});
        EXPECT_EQ(result.out, "signal!:" + Number(SIGSEGV) + "\n");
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
        EXPECT_EQ(result.out, "ready\nsignal!:" + Number(signal) + "\n");
        EXPECT_EQ(result.err, "Received Signal");
        EXPECT_EQ(result.exitStatus, 255);
    }
}

// SIGTERM at random moments of a program busy with the heap and stdio: a
// handler that touched either (through the exit handlers, say) would now and
// then find them half updated and end in heap corruption or a deadlock.
TEST(CrashTest, ASignalInTheMiddleOfAllocationEndsTheSameWayEveryTime) {
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> delayMicroseconds(0, 3000);
    int odd = 0;
    for (int run = 0; run < 300; ++run) {
        TRunningProcess probe({Probe(), "allocate"}, {});
        ASSERT_TRUE(probe.WaitForOutput("ready\n"));
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        probe.Signal(SIGTERM);
        const auto result = probe.Finish(10);
        const bool asReported = result.out == "ready\nsignal!:15\n" &&
                                result.err == "Received Signal" && result.exitStatus == 255;
        if (!asReported && ++odd <= 3)
            ADD_FAILURE() << "run " << run << ": status " << result.exitStatus << ", signal "
                          << result.signal << (result.timedOut ? " (hung)" : "")
                          << ", out: " << result.out << ", err: " << result.err;
    }
    EXPECT_EQ(odd, 0) << "runs that did not end as a caught signal, of 300";
}

// A runtime error ends the process where it is raised, through the exit
// handlers, with its text as 8-bit bytes (a unit above 255 as "?").
TEST(CrashTest, RuntimeErrorsEndWithTheirTextAndNoLineEnd) {
    const struct {
        const char* mode;
        const char* text;
    } cases[] = {
        {"runtime-error", "Attempt to do the impossible"},
        {"wide-error", "Caf\xE9 ???"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto result = RunProcess({Probe(), c.mode});
        EXPECT_EQ(result.err, c.text);
        EXPECT_EQ(result.out, "exit handler ran\n");
        EXPECT_EQ(result.exitStatus, 255);
    }
}

// Memory that runs out and stays out still lets the end say so: writing
// the text takes none.
TEST(CrashTest, MemoryThatRunsOutEndsAsARuntimeErrorWithItsText) {
    if (kUnderSanitizer)
        GTEST_SKIP() << "a sanitizer's runtime needs more address space than the cap leaves";
    const auto result = RunProcess({Probe(), "exhaust"});
    EXPECT_TRUE(result.err.starts_with("Out of memory: ")) << result.err;
    EXPECT_TRUE(result.err.ends_with(" bytes could not be allocated")) << result.err;
    EXPECT_EQ(result.out, "exit handler ran\n");
    EXPECT_EQ(result.exitStatus, 255);
}

TEST(CrashTest, ARuntimeErrorBeforeMainEndsTheSameWay) {
    testing::TProcessOptions options;
    options.env.emplace("CRASH_PROBE_RAISE_AT_START", std::string("1"));
    const auto result = RunProcess({Probe()}, options);
    EXPECT_EQ(result.err, "Raised before main");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exitStatus, 255);
}

TEST(CrashDeathTest, TheSystemDriverUsedBeforeItsModuleStartsIsARuntimeError) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CurrentSystemDriver(), ::testing::ExitedWithCode(255),
                "^The system driver was used before the system module started$");
}

TEST(CrashTest, ANormalRunIsQuiet) {
    const auto result = RunProcess({Probe()});
    EXPECT_EQ(result.out, "exit handler ran\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
}

} // namespace
} // namespace launcher
