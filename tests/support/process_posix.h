// Running a program as a child process in a test and collecting what it did.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace launcher::testing {

struct TProcessResult {
    int exitStatus = -1; // exit status 0..255, or -1 when ended by a signal
    int signal = 0;      // the signal that ended it, if any
    std::string out;
    std::string err;
};

struct TProcessOptions {
    std::string workingDir;                                // empty: inherit
    std::map<std::string, std::optional<std::string>> env; // nullopt removes
};

// Runs `argv` (argv[0] a path) and waits for it; standard input is
// /dev/null, standard output and error are captured.
TProcessResult RunProcess(const std::vector<std::string>& argv,
                          const TProcessOptions& options = {});

// Directory of the running test binary, where the test tools are built.
std::string TestBinaryDir();

// Polls until `path` exists or `seconds` pass.
bool WaitForFile(const std::string& path, double seconds);

std::string ReadFileText(const std::string& path);

} // namespace launcher::testing
