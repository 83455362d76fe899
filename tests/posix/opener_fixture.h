// A fake desktop opener on a private PATH, recording into a fresh directory.
#pragma once

#include "support/process_posix.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace launcher::testing {

// Links the system's programs `names` (those of them installed) into `dir`,
// for a PATH that holds nothing else.
inline void LinkSystemTools(const std::string& dir, const std::vector<std::string>& names) {
    std::filesystem::create_directories(dir);
    for (const auto& name : names)
        for (const char* systemDir : {"/usr/bin/", "/bin/"})
            if (std::filesystem::exists(systemDir + name)) {
                std::filesystem::create_symlink(systemDir + name, dir + "/" + name);
                break;
            }
}

// No signal ignored, blocked or caught, in /proc's hexadecimal form.
inline const std::string kNoSignals = "0000000000000000";

class TFakeOpener {
public:
    TFakeOpener() {
        std::filesystem::create_directories(BinDir());
        std::filesystem::create_directories(RecordDir());
        Install("xdg-open");
        // What the test scripts run; no opener, browser or notifier.
        LinkSystemTools(ToolDir(), {"sh", "touch"});
    }

    // Puts the fake first on PATH under `name` as well.
    void Install(const std::string& name) const {
        std::filesystem::create_symlink(TestBinaryDir() + "/fake_opener", BinDir() + "/" + name);
    }
    std::string FakePath(const std::string& name) const { return BinDir() + "/" + name; }

    std::string BinDir() const { return dir_.Path().string() + "/bin"; }
    std::string ToolDir() const { return dir_.Path().string() + "/tools"; }
    std::string RecordDir() const { return dir_.Path().string() + "/record"; }
    std::string SearchPath() const { return BinDir() + ":" + ToolDir(); }

    // Environment for a child process that should find the fake opener and
    // no program of the system's that could open an address.
    std::map<std::string, std::optional<std::string>> Env() const {
        return {
            {"PATH", SearchPath()}, {"FAKE_OPENER_RECORD", RecordDir()}, {"BROWSER", std::nullopt}};
    }

    bool WaitForRecord(double seconds = 10) const {
        return WaitForFile(RecordDir() + "/info", seconds);
    }
    bool Recorded() const { return std::filesystem::exists(RecordDir() + "/info"); }
    // Whether a run came to its own end (after FAKE_OPENER_SLEEP).
    bool Ended() const { return std::filesystem::exists(RecordDir() + "/ended"); }
    std::string Args() const { return ReadFileText(RecordDir() + "/args"); }
    // One value from the info record, such as "fds" or "sid".
    std::string Info(const std::string& key) const {
        return InfoValue(ReadFileText(RecordDir() + "/info"), key);
    }
    // The names the fake ran as so far, in order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        std::istringstream lines(ReadFileText(RecordDir() + "/names"));
        for (std::string name; std::getline(lines, name);)
            names.push_back(name);
        return names;
    }
    // The arguments of the run as `name`, each ended by a zero byte.
    std::string ArgsOf(const std::string& name) const {
        return ReadFileText(RecordDir() + "/" + name + ".args");
    }
    std::string InfoOf(const std::string& name, const std::string& key) const {
        return InfoValue(ReadFileText(RecordDir() + "/" + name + ".info"), key);
    }
    // The pids of the runs so far, in order.
    std::vector<pid_t> Runs() const {
        std::vector<pid_t> pids;
        std::istringstream lines(ReadFileText(RecordDir() + "/runs"));
        for (pid_t pid; lines >> pid;)
            pids.push_back(pid);
        return pids;
    }
    void ClearRecord() const {
        std::filesystem::remove_all(RecordDir());
        std::filesystem::create_directories(RecordDir());
    }
    const TTempDir& Dir() const { return dir_; }

    // Checks that the run as `name` started with nothing of the launcher's:
    // /dev/null on its standard streams and no other descriptor, no
    // LD_PRELOAD, a session of its own, "/" as its working directory, no
    // signal ignored or blocked; its parent, the helper that started it,
    // catches SIGCHLD and no signal of crash reporting's.
    void ExpectStartedClean(const std::string& name) const {
        SCOPED_TRACE("the run as " + name);
        EXPECT_EQ(InfoOf(name, "fds"), "0,1,2");
        for (const char* stream : {"fd0", "fd1", "fd2"})
            EXPECT_EQ(InfoOf(name, stream), "/dev/null") << stream;
        EXPECT_EQ(InfoOf(name, "ld_preload"), "absent");
        EXPECT_NE(InfoOf(name, "sid"), std::to_string(getsid(0)));
        EXPECT_EQ(InfoOf(name, "cwd"), "/");
        // Its own caught signals say nothing: exec resets them (and a
        // sanitizer's runtime installs its own).
        for (const char* mask : {"SigIgn", "SigBlk"})
            EXPECT_EQ(InfoOf(name, mask), kNoSignals) << mask;
        // Of the signals the launcher catches, only SIGCHLD (a sanitizer's
        // runtime catches others of its own).
        const auto caught = std::stoull(InfoOf(name, "parentSigCgt"), nullptr, 16);
        const auto launchers =
            std::stoull(Mask({SIGCHLD, SIGILL, SIGABRT, SIGSEGV, SIGTERM}), nullptr, 16);
        EXPECT_EQ(caught & launchers, std::stoull(Mask({SIGCHLD}), nullptr, 16))
            << "the helper catches " << InfoOf(name, "parentSigCgt");
    }

    // A set of signals in /proc's hexadecimal form.
    static std::string Mask(const std::vector<int>& signals) {
        unsigned long long bits = 0;
        for (const int signal : signals)
            bits |= 1ULL << (signal - 1);
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", bits);
        return text;
    }

private:
    static std::string InfoValue(const std::string& info, const std::string& key) {
        const auto at = info.find("\n" + key + "=");
        if (at == std::string::npos && !info.starts_with(key + "="))
            return "?";
        const auto from = (at == std::string::npos ? 0 : at + 1) + key.size() + 1;
        return info.substr(from, info.find('\n', from) - from);
    }

    TTempDir dir_;
};

} // namespace launcher::testing
