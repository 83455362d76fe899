#include "system/desktop_opener_posix.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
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

bool MakePipe(int fds[2]) {
    if (pipe(fds) != 0)
        return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
}

#if LAUNCHER_HAVE_CLOSE_RANGE
bool CloseRangeAtOnce(int first, int last) {
    return close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0;
}
#else
bool CloseRangeAtOnce(int, int) { return false; }
#endif

void CloseRange(int first, int last, int fallbackLimit) {
    if (first > last || CloseRangeAtOnce(first, last))
        return;
    for (int fd = first; fd <= last && fd < fallbackLimit; ++fd)
        close(fd);
}

// Leaves the opener with /dev/null on 0, 1 and 2 and nothing else open but
// `keep` (close-on-exec). Returns the new number of `keep`.
int IsolateDescriptors(int keep, int fallbackLimit) {
    if (keep <= STDERR_FILENO)
        keep = fcntl(keep, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
            if (devNull != fd)
                dup2(devNull, fd);
        if (devNull > STDERR_FILENO && devNull != keep)
            close(devNull);
    }
    CloseRange(STDERR_FILENO + 1, keep - 1, fallbackLimit);
    CloseRange(keep + 1, 0x7FFFFFFF, fallbackLimit);
    return keep;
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
    int fallbackLimit;
};

[[noreturn]] void RunIntermediate(const TSpawnPlan& plan, int verdictFd) {
    TOpenerVerdict verdict;
    setsid();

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
    const pid_t opener = fork();
    if (opener == 0) {
        signal(SIGCHLD, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int execErrorFd = IsolateDescriptors(execFds[1], plan.fallbackLimit);
        execve(plan.path, plan.argv, plan.envp);
        const int error = errno;
        WriteAll(execErrorFd, &error, sizeof error);
        _exit(127);
    }
    const int forkError = errno;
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

    const long openMax = sysconf(_SC_OPEN_MAX);
    const TSpawnPlan plan{programPath.c_str(), argumentPointers.data(), envp.data(),
                          timeout.count(),
                          openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536};

    int verdictFds[2];
    if (!MakePipe(verdictFds))
        return {TOpenerVerdict::kStartFailed, errno};
    const pid_t intermediate = fork();
    if (intermediate == 0) {
        close(verdictFds[0]);
        RunIntermediate(plan, verdictFds[1]);
    }
    const int forkError = errno;
    close(verdictFds[1]);
    if (intermediate < 0) {
        close(verdictFds[0]);
        return {TOpenerVerdict::kStartFailed, forkError};
    }

    TOpenerVerdict verdict;
    const bool complete = ReadAll(verdictFds[0], &verdict, sizeof verdict) == sizeof verdict;
    close(verdictFds[0]);
    while (waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!complete)
        return {TOpenerVerdict::kStartFailed, ECHILD};
    return verdict;
}

} // namespace launcher
