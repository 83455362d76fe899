// Running a program as a child process in a test and collecting what it did.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace launcher::testing {

// Whether the tests run under AddressSanitizer, whose runtime needs /proc,
// descriptors and address space of its own, which some tests take away.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kUnderSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kUnderSanitizer = false;
#endif

struct TProcessResult {
    int exitStatus = -1;   // exit status 0..255, or -1 when ended by a signal
    int signal = 0;        // the signal that ended it, if any
    bool timedOut = false; // still running at the hang guard, and killed
    std::string out;
    std::string err;
};

struct TProcessOptions {
    std::string workingDir = {};                                // empty: inherit
    std::map<std::string, std::optional<std::string>> env = {}; // nullopt removes
    // The child's descriptors besides the defaults (standard input on
    // /dev/null, standard output and error captured): its number => the
    // test's descriptor that it gets, or -1 for none. A number of 0, 1 or 2
    // replaces the default. No other descriptor of the test's reaches it.
    std::map<int, int> descriptors = {};
    std::vector<int> ignoredSignals = {}; // started with these ignored
    std::vector<int> blockedSignals = {}; // and these blocked
    std::optional<unsigned long> descriptorSoftLimit = {};
    std::optional<unsigned long> descriptorHardLimit =
        {};                        // lowered after the descriptors are placed
    bool refuseCloseRange = false; // close_range fails with ENOSYS, as on old kernels
};

// A child process that runs while the test watches its output and sends it
// signals. It starts with exactly the descriptors the options give, every
// other signal at its default action and none blocked, and it dumps no core.
// Killed and reaped if the test ends first.
class TRunningProcess {
public:
    TRunningProcess(const std::vector<std::string>& argv, const TProcessOptions& options);
    ~TRunningProcess();
    TRunningProcess(const TRunningProcess&) = delete;
    TRunningProcess& operator=(const TRunningProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Collects output until standard output holds `text`; false when the
    // output ends or `seconds` pass first.
    bool WaitForOutput(const std::string& text, double seconds = 10);
    void Signal(int signal);
    // Collects the rest of the output and waits for the end. A process still
    // running after `seconds` (a hang guard) is killed and marked timedOut.
    TProcessResult Finish(double seconds = 60);

private:
    // Reads what is ready within `milliseconds`; false once both streams end.
    bool Collect(int milliseconds);

    pid_t pid_ = -1;
    int fds_[2] = {-1, -1};
    TProcessResult result_;
};

// Runs `argv` (argv[0] a path) to its end, as TRunningProcess::Finish.
TProcessResult RunProcess(const std::vector<std::string>& argv,
                          const TProcessOptions& options = {});

// The children of this process and their states ('Z' for a zombie), as
// /proc shows them.
std::map<pid_t, char> ChildProcesses();

// Directory of the running test binary, where the test tools are built.
std::string TestBinaryDir();

// Polls until `path` exists or `seconds` pass.
bool WaitForFile(const std::string& path, double seconds);

std::string ReadFileText(const std::string& path);

} // namespace launcher::testing
