#include "system/detached_start_posix.h"

#include "runtime/crash_reporting.h"
#include "system/descriptor_closing_posix.h"
#include "system/signal_reset.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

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

extern "C" void NoteChildSignal(int) {}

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

[[noreturn]] void Report(int verdictFd, TOpenerVerdict verdict) {
    WriteAll(verdictFd, &verdict, sizeof verdict);
    _exit(0);
}

// The opener begins with nothing of the launcher's but what it is given:
// every signal's default action (whatever its starter ignored, nohup's
// SIGHUP say, and the launcher's SIGPIPE; the handlers exec resets by
// itself), no blocked signal, "/" as its working directory (from the
// intermediate), no descriptor of ours. The mask goes last, so that a
// signal that was waiting meets the default action.
[[noreturn]] void StartOpener(const TSpawnPlan& plan, int execErrorFd) {
    PutIgnoredSignalsToDefault();
    const int movedErrorFd = IsolateDescriptors(execErrorFd, plan.descriptorScan);
    if (movedErrorFd >= 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(plan.path, plan.argv, plan.envp);
    }
    const int error = errno;
    WriteAll(movedErrorFd >= 0 ? movedErrorFd : execErrorFd, &error, sizeof error);
    _exit(127);
}

// The process between the launcher and the opener, in a session of its own:
// starts the opener, reaps it and reports its verdict. It runs with every
// signal blocked, as the fork left it, but while it waits for the opener:
// so no handler of the launcher's can run before it has put them back, and
// SIGCHLD cannot come between waitpid and the wait. "/" becomes its working
// directory here, so that the opener is forked with it and holds no folder
// of the launcher's (a USB stick stays free to unmount).
[[noreturn]] void RunIntermediate(const TSpawnPlan& plan, int verdictFd) {
    PutCaughtSignalsToDefault();
    [[maybe_unused]] const int ignored = chdir("/");
    setsid();
    struct sigaction onChild {};
    onChild.sa_handler = NoteChildSignal;
    sigemptyset(&onChild.sa_mask);
    sigaction(SIGCHLD, &onChild, nullptr);

    int execFds[2];
    if (!MakePipe(execFds))
        Report(verdictFd, {TOpenerVerdict::kStartFailed, errno});
    const pid_t opener = fork();
    if (opener == 0)
        StartOpener(plan, execFds[1]);
    const int forkError = errno;
    close(execFds[1]);
    if (opener < 0)
        Report(verdictFd, {TOpenerVerdict::kStartFailed, forkError});

    // End of file without data: the exec succeeded and closed the pipe.
    int execError = 0;
    if (ReadAll(execFds[0], &execError, sizeof execError) == sizeof execError) {
        while (waitpid(opener, nullptr, 0) < 0 && errno == EINTR) {
        }
        Report(verdictFd, {TOpenerVerdict::kStartFailed, execError});
    }

    sigset_t none;
    sigemptyset(&none);
    const timespec start = Now();
    for (;;) {
        int status = 0;
        if (waitpid(opener, &status, WNOHANG) == opener) {
            if (WIFEXITED(status))
                Report(verdictFd, {TOpenerVerdict::kExited, WEXITSTATUS(status)});
            Report(verdictFd, {TOpenerVerdict::kSignalled, WTERMSIG(status)});
        }
        const long long left = plan.timeoutMs - MillisecondsBetween(start, Now());
        // An opener still running is handed to the namespace's first process
        // when this one ends.
        if (left <= 0)
            Report(verdictFd, {TOpenerVerdict::kStillRunning, 0});
        const timespec wait{static_cast<time_t>(left / 1000),
                            static_cast<long>((left % 1000) * 1000000L)};
        // Every signal may come in here, SIGCHLD among them, which ends the
        // wait early.
        pselect(0, nullptr, nullptr, nullptr, &wait, &none);
    }
}

// As the first process of a PID namespace (a container's entry point), the
// launcher is where an opener still running, or anything an opener left
// behind, goes when its parent ends; and when the launcher ends, the kernel
// kills every process of the namespace. So it stays until they have all
// ended, and reaps them.
void ReapOrphansWhereFirstProcess() {
    if (getpid() != 1)
        return;
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
}

} // namespace

TOpenerVerdict RunDesktopOpener(BytesView programPath, const TList<Bytes>& argv,
                                std::chrono::milliseconds timeout) {
    // Everything the children need is prepared here: after fork they may
    // not allocate.
    const Bytes path(programPath);
    TList<Bytes> arguments = argv;
    TList<char*> argumentPointers;
    argumentPointers.reserve(arguments.size() + 1);
    for (Bytes& argument : arguments)
        argumentPointers.push_back(argument.data());
    argumentPointers.push_back(nullptr);
    TList<char*> envp;
    for (char** entry = environ; entry && *entry; ++entry)
        if (std::strncmp(*entry, "LD_PRELOAD=", 11) != 0)
            envp.push_back(*entry);
    envp.push_back(nullptr);

    const TSpawnPlan plan{path.c_str(), argumentPointers.data(), envp.data(), timeout.count(),
                          DescriptorScan()};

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
    ReapOrphansWhereFirstProcess();
    // Killed before its verdict (a logout, a kill of its process group), it
    // may have started the opener already.
    if (!complete)
        return {TOpenerVerdict::kHelperEnded, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    return verdict;
}

} // namespace launcher
