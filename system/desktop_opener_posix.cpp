#include "system/desktop_opener_posix.h"

#include "system/descriptor_listing.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace launcher {
namespace {

// Everything from here to RunDesktopOpener runs between fork and exec, where
// only async-signal-safe calls are allowed: the caller may have threads.

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Reads exactly `size` bytes; returns how many arrived before end of file.
std::size_t ReadAll(int fd, void* data, std::size_t size) {
    char* bytes = static_cast<char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, bytes + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// Both ends close-on-exec from the start where pipe2 exists: in two steps,
// a thread of the caller's that forks in between would leak them.
#if LAUNCHER_HAVE_PIPE2
bool MakePipe(int fds[2]) { return pipe2(fds, O_CLOEXEC) == 0; }
#else
bool MakePipe(int fds[2]) {
    if (pipe(fds) != 0)
        return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
}
#endif

// How the last resort looks for open descriptors: every number below
// DescriptorCeiling, `block` at a time. `hardLimit` is 0 when infinite.
struct TDescriptorScan {
    int hardLimit;
    int block;
};

#if LAUNCHER_HAVE_CLOSE_RANGE
bool CloseRangeAtOnce(int first, int last) {
    return first > last ||
           close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0;
}
#else
bool CloseRangeAtOnce(int first, int last) { return first > last; }
#endif

// The most numbers one poll() asks about: its array lives on the stack.
constexpr int kMostPolled = 1024;

// Where no list of open descriptors can be had, every number from `first`
// below `bound` but `keep` is looked at, `block` numbers to a poll() call:
// one that is not open comes back POLLNVAL, the others are closed. A block
// that poll() cannot answer is closed number by number.
void ClosePolledDescriptors(int first, int keep, int bound, int block) {
    pollfd asked[kMostPolled];
    for (int from = first; from < bound;) {
        const int count = std::min(block, bound - from);
        for (int i = 0; i < count; ++i)
            asked[i] = {from + i, 0, 0};
        const bool answered = poll(asked, static_cast<nfds_t>(count), 0) >= 0;
        for (int i = 0; i < count; ++i)
            if (asked[i].fd != keep && (!answered || (asked[i].revents & POLLNVAL) == 0))
                close(asked[i].fd);
        from += count;
    }
}

// Where no descriptor can be: not the hard limit, since a starter may lower
// it below one it already holds, but fs.nr_open, which only the
// administrator can change; where that cannot be read (no /proc), the
// kernel's default of 2^20. The hard limit when higher (one raised before
// fs.nr_open was lowered). Read in the child, and only by the last resort,
// so that a start that never needs it does not pay for it: open() and
// read() are safe after fork().
int DescriptorCeiling(int hardLimit) {
    constexpr long long kKernelDefault = 1 << 20;
    constexpr long long kMostNumbers = 0x7FFFFFFF;
    long long ceiling = 0;
    if (const int file = open("/proc/sys/fs/nr_open", O_RDONLY | O_CLOEXEC); file >= 0) {
        char text[24];
        const ssize_t got = read(file, text, sizeof text);
        close(file);
        for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i)
            ceiling = std::min(ceiling * 10 + (text[i] - '0'), kMostNumbers);
    }
    if (ceiling == 0)
        ceiling = kKernelDefault;
    return static_cast<int>(std::max<long long>(ceiling, hardLimit));
}

// Closes every descriptor from `first` up but `keep`: at once where the
// kernel can, else those the system lists as open, else those poll() finds
// below fs.nr_open.
void CloseDescriptorsFrom(int first, int keep, const TDescriptorScan& scan) {
    if (CloseRangeAtOnce(first, keep - 1) && CloseRangeAtOnce(keep + 1, 0x7FFFFFFF))
        return;
    if (CloseListedDescriptors(first, keep))
        return;
    ClosePolledDescriptors(first, keep, DescriptorCeiling(scan.hardLimit), scan.block);
}

// Leaves the opener with /dev/null on 0, 1 and 2 and nothing else open but
// `keep` (close-on-exec). Returns the new number of `keep`, or -1 with errno
// set when it could not be moved above the standard descriptors; they are
// then left as they are.
int IsolateDescriptors(int keep, const TDescriptorScan& scan) {
    if (keep <= STDERR_FILENO) {
        const int moved = fcntl(keep, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0)
            return -1;
        keep = moved;
    }
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
            if (devNull != fd)
                dup2(devNull, fd);
        if (devNull > STDERR_FILENO && devNull != keep)
            close(devNull);
    }
    CloseDescriptorsFrom(STDERR_FILENO + 1, keep, scan);
    return keep;
}

// A child begins with nothing of the launcher's but what it is given: every
// signal's default action (the launcher's crash handlers and whatever its
// starter ignored, nohup's SIGHUP say), no blocked signal, and "/" as its
// working directory, so that it holds no folder of the launcher's (a USB
// stick stays free to unmount) and a search of the current directory finds
// nothing planted beside the program.
//
// The intermediate asks each signal for its action and puts back to default
// only the few not at it: the asking happens after the fork, so that the
// launcher's own process makes none of these calls, and the opener, forked
// from a process already clean, has only the intermediate's SIGCHLD handler
// and mask to undo. Expects every signal to be blocked.
void PutSignalToDefault(int signalNumber) {
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    sigaction(signalNumber, &byDefault, nullptr);
}

void UnblockEverySignal() {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void StartIntermediateClean() {
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (signalNumber == SIGKILL || signalNumber == SIGSTOP)
            continue;
        struct sigaction action {};
        if (sigaction(signalNumber, nullptr, &action) != 0)
            continue;
        if ((action.sa_flags & SA_SIGINFO) != 0 || action.sa_handler != SIG_DFL)
            PutSignalToDefault(signalNumber);
    }
    [[maybe_unused]] const int ignored = chdir("/");
    UnblockEverySignal();
}

// The opener's process, forked from the intermediate after it started clean.
void StartOpenerClean() {
    PutSignalToDefault(SIGCHLD);
    UnblockEverySignal();
}

extern "C" void IgnoreChildSignal(int) {}

timespec Now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

long long MillisecondsBetween(const timespec& from, const timespec& to) {
    return (to.tv_sec - from.tv_sec) * 1000LL + (to.tv_nsec - from.tv_nsec) / 1000000LL;
}

struct TSpawnPlan {
    const char* path;
    char* const* argv;
    char* const* envp;
    long long timeoutMs;
    TDescriptorScan descriptorScan;
};

// Runs with every signal blocked, as the fork left it.
[[noreturn]] void RunIntermediate(const TSpawnPlan& plan, int verdictFd) {
    TOpenerVerdict verdict;
    StartIntermediateClean();
    setsid();

    // SIGCHLD stays blocked but while the wait below, so that it is never
    // lost between waitpid and the wait.
    sigset_t childSignal, unblocked;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    sigprocmask(SIG_BLOCK, &childSignal, &unblocked);
    sigdelset(&unblocked, SIGCHLD);
    struct sigaction onChild {};
    onChild.sa_handler = IgnoreChildSignal;
    sigemptyset(&onChild.sa_mask);
    sigaction(SIGCHLD, &onChild, nullptr);

    int execFds[2];
    if (!MakePipe(execFds)) {
        verdict = {TOpenerVerdict::kStartFailed, errno};
        WriteAll(verdictFd, &verdict, sizeof verdict);
        _exit(0);
    }
    sigset_t all, before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    const pid_t opener = fork();
    if (opener == 0) {
        StartOpenerClean();
        const int execErrorFd = IsolateDescriptors(execFds[1], plan.descriptorScan);
        if (execErrorFd >= 0)
            execve(plan.path, plan.argv, plan.envp);
        const int error = errno;
        WriteAll(execErrorFd >= 0 ? execErrorFd : execFds[1], &error, sizeof error);
        _exit(127);
    }
    const int forkError = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    close(execFds[1]);
    if (opener < 0) {
        verdict = {TOpenerVerdict::kStartFailed, forkError};
        WriteAll(verdictFd, &verdict, sizeof verdict);
        _exit(0);
    }

    // End of file without data: the exec succeeded and closed the pipe.
    int execError = 0;
    if (ReadAll(execFds[0], &execError, sizeof execError) == sizeof execError) {
        while (waitpid(opener, nullptr, 0) < 0 && errno == EINTR) {
        }
        verdict = {TOpenerVerdict::kStartFailed, execError};
        WriteAll(verdictFd, &verdict, sizeof verdict);
        _exit(0);
    }

    const timespec start = Now();
    verdict = {TOpenerVerdict::kStillRunning, 0};
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(opener, &status, WNOHANG);
        if (done == opener) {
            if (WIFEXITED(status))
                verdict = {TOpenerVerdict::kExited, WEXITSTATUS(status)};
            else
                verdict = {TOpenerVerdict::kSignalled, WTERMSIG(status)};
            break;
        }
        const long long left = plan.timeoutMs - MillisecondsBetween(start, Now());
        if (left <= 0)
            break;
        const timespec wait{static_cast<time_t>(left / 1000),
                            static_cast<long>((left % 1000) * 1000000L)};
        // Returns early when SIGCHLD arrives; the mask keeps it from being
        // lost between waitpid and the wait.
        pselect(0, nullptr, nullptr, nullptr, &wait, &unblocked);
    }
    // An opener still running is handed to init when this process ends.
    WriteAll(verdictFd, &verdict, sizeof verdict);
    _exit(0);
}

// What the child's last resort needs to know of the limits, asked before
// the fork. Each poll() asks about as many numbers as the soft limit allows,
// and never fewer than one.
TDescriptorScan DescriptorScan() {
    rlimit limit{};
    const bool limited = getrlimit(RLIMIT_NOFILE, &limit) == 0;
    int hardLimit = 0;
    if (limited && limit.rlim_max != RLIM_INFINITY)
        hardLimit = static_cast<int>(std::min<rlim_t>(limit.rlim_max, 0x7FFFFFFF));
    // poll() refuses to look at more numbers than the soft limit.
    rlim_t block = kMostPolled;
    if (limited && limit.rlim_cur < block)
        block = std::max<rlim_t>(limit.rlim_cur, 1);
    return {hardLimit, static_cast<int>(block)};
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string FindOnPath(const std::string& name) {
    const char* pathVariable = std::getenv("PATH");
    const std::string searchPath = pathVariable ? pathVariable : "/usr/bin:/bin";
    std::size_t from = 0;
    while (from <= searchPath.size()) {
        auto end = searchPath.find(':', from);
        if (end == std::string::npos)
            end = searchPath.size();
        const std::string dir = searchPath.substr(from, end - from);
        from = end + 1;
        if (dir.empty() || dir.front() != '/')
            continue;
        std::string candidate = dir;
        if (!candidate.ends_with('/'))
            candidate.push_back('/');
        candidate.append(name);
        if (IsExecutableFile(candidate))
            return candidate;
    }
    return std::string();
}

std::string FindProgram(const std::string& program) {
    if (program.starts_with('/'))
        return IsExecutableFile(program) ? program : std::string();
    if (program.empty() || program.find('/') != std::string::npos)
        return std::string();
    return FindOnPath(program);
}

TOpenerVerdict RunDesktopOpener(const std::string& programPath,
                                const std::vector<std::string>& argv,
                                std::chrono::milliseconds timeout) {
    // Everything the children need is prepared here: after fork they may
    // not allocate.
    std::vector<std::string> arguments = argv;
    std::vector<char*> argumentPointers;
    for (std::string& argument : arguments)
        argumentPointers.push_back(argument.data());
    argumentPointers.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0)
            envp.push_back(*entry);
    envp.push_back(nullptr);

    const TSpawnPlan plan{programPath.c_str(), argumentPointers.data(), envp.data(),
                          timeout.count(), DescriptorScan()};

    int verdictFds[2];
    if (!MakePipe(verdictFds))
        return {TOpenerVerdict::kStartFailed, errno};
    // The child starts with every signal blocked, so that none of the
    // launcher's handlers runs in it before it has reset them.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t intermediate = fork();
    if (intermediate == 0) {
        close(verdictFds[0]);
        RunIntermediate(plan, verdictFds[1]);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(verdictFds[1]);
    if (intermediate < 0) {
        close(verdictFds[0]);
        return {TOpenerVerdict::kStartFailed, forkError};
    }

    TOpenerVerdict verdict;
    const bool complete = ReadAll(verdictFds[0], &verdict, sizeof verdict) == sizeof verdict;
    close(verdictFds[0]);
    int status = 0;
    while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    // Killed before its verdict (a logout, a kill of its process group), it
    // may have started the opener already.
    if (!complete)
        return {TOpenerVerdict::kHelperEnded, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    return verdict;
}

} // namespace launcher
