// A fake desktop opener first on PATH, recording into a fresh directory.
#pragma once

#include "support/process_posix.h"
#include "support/temp_dir.h"

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace launcher::testing {

class TFakeOpener {
public:
    TFakeOpener() {
        std::filesystem::create_directories(BinDir());
        std::filesystem::create_directories(RecordDir());
        std::filesystem::create_symlink(TestBinaryDir() + "/fake_opener", BinDir() + "/xdg-open");
    }

    std::string BinDir() const { return dir_.Path().string() + "/bin"; }
    std::string RecordDir() const { return dir_.Path().string() + "/record"; }
    std::string SearchPath() const { return BinDir() + ":/usr/bin:/bin"; }

    // Environment for a child process that should find the fake opener.
    std::map<std::string, std::optional<std::string>> Env() const {
        return {{"PATH", SearchPath()}, {"FAKE_OPENER_RECORD", RecordDir()}};
    }

    bool WaitForRecord(double seconds = 10) const {
        return WaitForFile(RecordDir() + "/info", seconds);
    }
    bool Recorded() const { return std::filesystem::exists(RecordDir() + "/info"); }
    std::string Args() const { return ReadFileText(RecordDir() + "/args"); }
    // One value from the info record, such as "fds" or "sid".
    std::string Info(const std::string& key) const {
        const std::string info = ReadFileText(RecordDir() + "/info");
        const auto at = info.find(key + "=");
        if (at == std::string::npos)
            return "?";
        const auto from = at + key.size() + 1;
        return info.substr(from, info.find('\n', from) - from);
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
        std::filesystem::remove(RecordDir() + "/info");
        std::filesystem::remove(RecordDir() + "/args");
        std::filesystem::remove(RecordDir() + "/runs");
    }
    const TTempDir& Dir() const { return dir_; }

private:
    TTempDir dir_;
};

} // namespace launcher::testing
