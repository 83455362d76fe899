// Running a program as a child process in a Windows test and collecting
// what it did.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace launcher::testing {

struct TWin32ProcessResult {
    bool started = false;
    std::uint32_t exitCode = 0; // GetExitCodeProcess: -1 is 0xFFFFFFFF
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] the program's path) with standard input empty and
// standard output and error on pipes, in `workingDir` when not empty, and
// waits for it.
TWin32ProcessResult RunWin32Process(const std::vector<std::string>& argv,
                                    const std::string& workingDir = "");

// Directory of the running test program, where the test tools are built.
std::string TestBinaryDirWin32();

} // namespace launcher::testing
