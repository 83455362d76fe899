// The built launcher, end to end, with a fake opener first on PATH.
#include "opener_fixture.h"
#include "support/text_io.h"
#include "system/detached_start_posix.h"
#include "system/program_search_posix.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <optional>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace launcher {
namespace {

using testing::kUnderSanitizer;
using testing::RunProcess;
using testing::TFakeOpener;
using testing::TProcessOptions;

// `program` started in a private mount namespace with an empty /proc, so
// that it can read neither its own path nor its descriptors' list there.
// Needs root.
std::vector<std::string> WithProcHidden(const std::string& program) {
    return {"/usr/bin/unshare",
            "--mount",
            "--propagation",
            "private",
            "/bin/sh",
            "-c",
            "/bin/mount -t tmpfs none /proc && exec \"$0\"",
            program};
}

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

// The program's own path is read whole however long it is: one cut at a
// buffer's size would name another folder, and the address beside the
// program would be taken for a web address.
TEST_F(LauncherTest, AProgramInAFolderOfAnyLengthFindsTheFileBesideIt) {
    testing::TTempDir app;
    std::filesystem::path folder = app.Path();
    for (const char part : {'a', 'b'})
        folder /= std::string(200, part);
    ASSERT_GT(folder.string().size(), 256u);
    std::filesystem::create_directories(folder / "docs");
    std::ofstream(folder / "docs/read me.txt") << "hello";
    std::filesystem::copy_file(RELATIVE_LAUNCHER_BINARY, folder / "launcher");
    const auto result = RunProcess({(folder / "launcher").string()}, Options());
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    ASSERT_TRUE(opener_.WaitForRecord());
    EXPECT_EQ(opener_.Args(), "file://" + folder.string() + "/docs/read%20me.txt#top" + '\0');
}

// On POSIX a "\" is a byte of a name, in the program's folder as in the
// working directory: the file beside the program is looked for in "AC\DC",
// not in the decoy "AC/DC", and a folder "back\nslash" is not taken for
// the decoy "back<line end>slash" on the way to the opener. xdg-open, which
// may read "\n" as a line end, is passed over: gio opens it.
TEST_F(LauncherTest, ABackslashInAFolderNameIsPartOfTheName) {
    opener_.Install("gio");
    const struct {
        std::string folder;
        std::string decoy;
        std::string inAddress;
        bool startedThere; // the program elsewhere, its own path out of reach
    } cases[] = {
        {"AC\\DC", "AC/DC", "AC%5CDC", false},
        {"back\\nslash", "back\nslash", "back%5Cnslash", false},
        {"AC\\DC", "AC/DC", "AC%5CDC", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder + (c.startedThere ? ", started from there" : ""));
        testing::TTempDir dir;
        dir.WriteFile(c.folder + "/docs/read me.txt", "the right file");
        dir.WriteFile(c.decoy + "/docs/read me.txt", "a decoy");
        auto options = Options();
        std::vector<std::string> command;
        if (c.startedThere) {
            // Without /proc the launcher cannot find its own path, stays in
            // the directory it was started from and resolves the address
            // there. A private mount namespace; needs root.
            if (geteuid() != 0 || kUnderSanitizer) {
                std::cout << "skipped \"started from there\": needs root for a mount "
                             "namespace, and no sanitizer\n";
                continue;
            }
            options.workingDir = (dir.Path() / c.folder).string();
            command = WithProcHidden(RELATIVE_LAUNCHER_BINARY);
        } else {
            const auto program = dir.Path() / c.folder / "launcher";
            std::filesystem::copy_file(RELATIVE_LAUNCHER_BINARY, program);
            command = {program.string()};
        }
        opener_.ClearRecord();
        const auto result = RunProcess(command, options);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        ASSERT_TRUE(opener_.WaitForRecord());
        EXPECT_EQ(opener_.Names(), std::vector<std::string>{"gio"});
        EXPECT_EQ(opener_.Args(), "open" + std::string(1, '\0') + "file://" + dir.Path().string() +
                                      "/" + c.inAddress + "/docs/read%20me.txt#top" + '\0');
    }
}

TEST_F(LauncherTest, AFailedHandOffIsReportedOnOneLineWithStatusOne) {
    const std::string prefix = "could not open \"" + std::string(LAUNCHER_SHIPPED_ADDRESS) + "\": ";
    const std::string opener = opener_.BinDir() + "/xdg-open";
    const std::string restOfTheChain =
        "; BROWSER is not set; gio was not found; x-www-browser was not found";
    const struct {
        const char* what;
        std::optional<std::string> script; // nothing: no opener at all
        bool executable;
        std::string reason;
        bool failingRest = false; // BROWSER, gio and x-www-browser there, and failing
    } cases[] = {
        {"no opener", std::nullopt, false, "xdg-open was not found"},
        {"not executable", "#!/bin/sh\nexit 0\n", false, "xdg-open was not found"},
        {"missing interpreter", "#!/nonexistent/interpreter\n", true,
         "xdg-open could not be started: No such file or directory"},
        // Never handed to a shell instead.
        {"not a program", "exit 0\n", true, "xdg-open could not be started: Exec format error"},
        {"exits with status 3", "#!/bin/sh\nexit 3\n", true,
         "xdg-open found no program to open it (status 3)"},
        {"exits with status 4", "#!/bin/sh\nexit 4\n", true,
         "xdg-open failed to open it (status 4)"},
        {"exits with status 5", "#!/bin/sh\nexit 5\n", true, "xdg-open failed (status 5)"},
        {"exits with status 4, and the rest fails", "#!/bin/sh\nexit 4\n", true,
         "xdg-open failed to open it (status 4); BROWSER's browser failed (status 6); gio "
         "was ended by signal 9; x-www-browser failed (status 1)",
         true},
        {"ended by a signal", "#!/bin/sh\nkill -KILL $$\n", true, "xdg-open was ended by signal 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TTempDir bin;
        const std::string xdgOpen = bin.Path().string() + "/xdg-open";
        if (c.script) {
            std::ofstream(xdgOpen) << *c.script;
            std::filesystem::permissions(xdgOpen, c.executable
                                                      ? std::filesystem::perms::owner_all
                                                      : std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
        }
        auto options = Options();
        options.env["PATH"] = bin.Path().string();
        if (c.failingRest) {
            for (const auto& [name, script] : {std::pair{"browser", "exit 6"},
                                               {"gio", "kill -KILL $$"},
                                               {"x-www-browser", "exit 1"}}) {
                const std::string path = bin.Path().string() + "/" + name;
                std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
                std::filesystem::permissions(path, std::filesystem::perms::owner_all);
            }
            options.env["BROWSER"] = "browser";
        }
        const auto result = RunProcess({LAUNCHER_BINARY}, options);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, prefix + c.reason + (c.failingRest ? "" : restOfTheChain) + "\n");
    }
}

// However the launcher itself was started, its opener starts with nothing of
// its: no signal its starter ignored or blocked (nohup, a script's trap), no
// descriptor it inherited (at a high number, above a lowered limit, with
// close_range refused as on old kernels, or with /proc out of reach too),
// and "/" as its working directory.
TEST_F(LauncherTest, TheOpenerStartsCleanHoweverTheLauncherWasStarted) {
    testing::TTempDir held;
    const int inherited = open((held.Path() / "held-open").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(inherited, 0);
    const std::vector<int> starterSignals = {SIGINT, SIGHUP, SIGPIPE, SIGUSR1};
    std::vector<int> everySignal;
    for (int number = 1; number <= 64; ++number)
        everySignal.push_back(number);
    const struct {
        const char* what;
        TProcessOptions starter;
        bool hideProc = false;
    } cases[] = {
        {"as a desktop starts it", {}},
        {"with INT, HUP, PIPE and USR1 ignored", {.ignoredSignals = starterSignals}},
        {"with INT, HUP, PIPE and USR1 blocked", {.blockedSignals = starterSignals}},
        // 32 and 33 too, which the C library's sigaction refuses to set.
        {"with 1, 2, 13, 17, 32, 33 and 64 ignored and every signal blocked",
         {.ignoredSignals = {1, 2, 13, 17, 32, 33, 64}, .blockedSignals = everySignal}},
        {"with a descriptor at 200", {.descriptors = {{200, inherited}}}},
        {"with close_range refused and descriptors above a lowered soft limit",
         {.descriptors = {{100, inherited}, {200, inherited}},
          .descriptorSoftLimit = 64,
          .refuseCloseRange = true}},
        {"with close_range refused and /proc out of reach",
         {.descriptors = {{100, inherited}, {200, inherited}},
          .descriptorSoftLimit = 64,
          .refuseCloseRange = true},
         true},
        // The hard limit no longer says how high a descriptor may be.
        {"with close_range refused, /proc out of reach and a descriptor above a lowered hard "
         "limit",
         {.descriptors = {{200, inherited}},
          .descriptorSoftLimit = 64,
          .descriptorHardLimit = 64,
          .refuseCloseRange = true},
         true},
    };
    // What such a starter leaves to the programs it starts, 32 and 33 among
    // it: otherwise the row above would show nothing.
    const auto starterState =
        RunProcess({"/bin/grep", "^Sig[BI]", "/proc/self/status"}, cases[3].starter);
    EXPECT_EQ(starterState.out, "SigBlk:\tfffffffffffbfeff\nSigIgn:\t8000000180011003\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> command = {LAUNCHER_BINARY};
        if (c.hideProc) {
            // A private mount namespace with an empty /proc; needs root.
            if (geteuid() != 0 || kUnderSanitizer) {
                std::cout << "skipped \"" << c.what
                          << "\": needs root for a mount namespace, and no sanitizer\n";
                continue;
            }
            command = WithProcHidden(LAUNCHER_BINARY);
        }
        opener_.ClearRecord();
        auto options = c.starter;
        options.env = opener_.Env();
        options.workingDir = elsewhere_.Path().string();
        const auto result = RunProcess(command, options);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        ASSERT_TRUE(opener_.WaitForRecord());
        if (c.hideProc) {
            // The record's other entries come from /proc.
            EXPECT_EQ(opener_.Info("fds"), "0,1,2");
            EXPECT_EQ(opener_.Info("cwd"), "/");
        } else {
            opener_.ExpectStartedClean("xdg-open");
        }
    }
    close(inherited);
}

// Started from a USB stick, the launcher leaves nothing on it once it has
// ended: the stick can be unmounted while the browser it started still
// runs. The stick is a tmpfs in a private mount namespace; needs root.
TEST_F(LauncherTest, TheStickItRanFromCanBeUnmountedWhileTheOpenerRuns) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a mount namespace";
    testing::TTempDir stick;
    auto options = Options();
    options.env["FAKE_OPENER_SLEEP"] = "60";
    // The launcher runs from the stick, in its own folder there, and hands
    // off to an opener that keeps running; then the stick is unmounted.
    const std::string script =
        "/bin/mount -t tmpfs stick \"$1\" && /bin/mkdir \"$1/game\" && "
        "/bin/cp \"$2\" \"$1/game/launcher\" && cd \"$1/game\" && ./launcher; "
        "status=$?; cd / && /bin/umount \"$1\" && echo \"unmounted after $status\"";
    const auto result =
        RunProcess({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    script, "sh", stick.Path().string(), LAUNCHER_BINARY},
                   options);
    EXPECT_EQ(result.out, "unmounted after 0\n") << result.err;
    ASSERT_TRUE(opener_.WaitForRecord());
    const pid_t opener = std::stoi(opener_.Info("pid"));
    EXPECT_EQ(kill(opener, 0), 0) << "the opener should still run";
    kill(opener, SIGKILL);
}

// The helper between the launcher and its opener, killed before its verdict
// (a logout, a kill of its process group), may already have started the
// opener: no other opener is tried, nothing of the helper's reaches the
// launcher's streams, and the launcher says what happened.
TEST_F(LauncherTest, AHelperKilledBeforeItsVerdictEndsTheChain) {
    opener_.Install("gio");
    const struct {
        const char* what;
        std::map<int, int> descriptors;
    } cases[] = {
        {"started with standard streams", {}},
        {"started with 0, 1 and 2 closed", {{0, -1}, {1, -1}, {2, -1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        opener_.ClearRecord();
        auto options = Options();
        options.env["FAKE_OPENER_SLEEP"] = "60";
        options.descriptors = c.descriptors;
        testing::TRunningProcess launcher({LAUNCHER_BINARY}, options);
        ASSERT_TRUE(opener_.WaitForRecord());
        const pid_t helper = std::stoi(opener_.Info("ppid"));
        ASSERT_NE(helper, launcher.Pid());
        kill(helper, SIGTERM);
        const auto result = launcher.Finish();
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.out, "");
        if (c.descriptors.empty()) {
            EXPECT_EQ(result.err, "could not open \"" + std::string(LAUNCHER_SHIPPED_ADDRESS) +
                                      "\": the helper starting xdg-open was ended by signal 15\n");
        }
        EXPECT_EQ(opener_.Names(), std::vector<std::string>{"xdg-open"});
        kill(std::stoi(opener_.Info("pid")), SIGKILL);
    }
}

// Started with 0, 1 and 2 closed and room for no more descriptors, the
// launcher's pipes take the standard numbers, and the one a child keeps
// cannot be moved above them: the opener is then not started at all, rather
// than started with its standard streams closed.
TEST_F(LauncherTest, AnOpenerThatCannotGetItsStandardStreamsIsNotStarted) {
    if (kUnderSanitizer)
        GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own";
    auto options = Options();
    options.descriptors = {{0, -1}, {1, -1}, {2, -1}};
    options.descriptorSoftLimit = 3;
    const auto result = RunProcess({LAUNCHER_BINARY}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_FALSE(opener_.Recorded()) << "the opener ran";
}

// The launcher returns at the bound, and the opener it started lives on by
// itself, in a session of its own, once the launcher is gone.
TEST_F(LauncherTest, AnOpenerThatNeverEndsIsLeftRunningOnItsOwn) {
    // Whatever the launcher leaves behind, a zombie included, is handed to
    // this process instead of init when the launcher ends.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    auto options = Options();
    options.env["FAKE_OPENER_SLEEP"] = "60";
    const auto start = std::chrono::steady_clock::now();
    const auto result = RunProcess({LAUNCHER_BINARY}, options);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // A hang guard with a wide margin, not a measurement.
    EXPECT_GE(waited, kOpenerVerdictTimeout - std::chrono::milliseconds(100));
    EXPECT_LT(waited, kOpenerVerdictTimeout + std::chrono::seconds(8));

    ASSERT_TRUE(opener_.WaitForRecord());
    const pid_t opener = std::stoi(opener_.Info("pid"));
    const auto children = testing::ChildProcesses();
    EXPECT_EQ(children.size(), 1u) << "the launcher left more than its opener behind";
    ASSERT_TRUE(children.contains(opener));
    EXPECT_NE(children.at(opener), 'Z') << "the opener has ended";
    EXPECT_NE(opener_.Info("sid"), std::to_string(getsid(0)));

    kill(opener, SIGKILL);
    waitpid(opener, nullptr, 0);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// As the first process of a PID namespace (a container's entry point), the
// launcher's end would have the kernel kill every process left in it: with
// an opener still running at the bound, the launcher stays until it has
// ended, and still reports the hand-off.
TEST_F(LauncherTest, AsItsNamespacesFirstProcessItStaysUntilItsOpenerEnds) {
    const std::vector<std::string> inNewNamespace = {"/usr/bin/unshare", "-fp", "--mount-proc"};
    auto probe = inNewNamespace;
    probe.push_back("/bin/true");
    if (const auto tried = RunProcess(probe); tried.exitStatus != 0)
        GTEST_SKIP() << "unshare -fp is not permitted here: " << tried.err;

    auto options = Options();
    options.env["FAKE_OPENER_SLEEP"] = "3";
    auto command = inNewNamespace;
    command.push_back(LAUNCHER_BINARY);
    const auto start = std::chrono::steady_clock::now();
    const auto result = RunProcess(command, options);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    ASSERT_TRUE(opener_.Recorded());
    // The launcher is 1, its helper 2.
    EXPECT_EQ(opener_.Info("pid"), "3") << "the launcher was not its namespace's first process";
    EXPECT_TRUE(opener_.Ended()) << "the opener was killed before its end";
    EXPECT_GE(waited, std::chrono::seconds(3));
}

} // namespace
} // namespace launcher
