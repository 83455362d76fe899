/*
 * Starts a program with a chosen environment, descriptor table, signal state and limits, and
 * collects its output and how it ended. The constructor forks; the child applies the options in a
 * fixed order before execve, while the parent keeps the read ends of two pipes. Collect moves
 * bytes from those pipes into result_, and both WaitForOutput and Finish drive it, so output read
 * during the one is still there for the other. Finish then reaps the child and resets pid_, which
 * tells the destructor that nothing is left to kill.
 */
#include "support/process_posix.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace launcher::testing {
namespace {

// The kernel's own calls for a starter's signal settings: the C library
// refuses signals 32 and 33, which a starter can still leave ignored or
// blocked (a program built on another C library, say).
constexpr int kSignalCount = 64;

// Handed to the raw system call, so the order and sizes of the fields must match what the kernel
// reads, not the C library's struct sigaction.
struct TKernelSignalAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long long mask;
};

void SetKernelSignalAction(int number, void (*handler)(int)) {
    const TKernelSignalAction action{handler, 0, nullptr, 0};
    // The last argument is the size of the signal mask, 8 bytes for 64 signals; the kernel refuses
    // another size.
    syscall(SYS_rt_sigaction, number, &action, nullptr, sizeof action.mask);
}

// Starts from this process's own environment; an option with a value replaces or adds a variable,
// and one without a value removes it.
std::vector<std::string> BuildEnvironment(const TProcessOptions& options) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos)
            merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : options.env) {
        if (value)
            merged[name] = *value;
        else
            merged.erase(name);
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : merged)
        result.push_back(name + "=" + value);
    return result;
}

// close_range fails with ENOSYS from here on, in this process and what it
// starts, as on kernels before 5.9 or under a sandbox that refuses it.
bool RefuseCloseRange() {
    // Loads the system call number; on a match the next instruction returns ENOSYS, otherwise the
    // jump skips one instruction and reaches the one that allows the call.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // The first prctl must come first: without it the kernel refuses a filter from an unprivileged
    // process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// In the child between fork and exec: gives it exactly `wanted` (its
// number => the parent's descriptor, -1 for none) and closes the rest.
bool PlaceDescriptors(const std::map<int, int>& wanted) {
    // Copies first, above every number wanted, so that placing one never
    // overwrites the source of another.
    const int above = wanted.empty() ? 3 : std::max(3, wanted.rbegin()->first + 1);
    // With {3 => 4, 4 => 3} the copies start at 5; a direct dup2(4, 3) would destroy the source
    // meant for 4.
    std::map<int, int> copies;
    for (const auto& [number, source] : wanted)
        if (source >= 0 && (copies[number] = fcntl(source, F_DUPFD, above)) < 0)
            return false;
    // The lowest number not yet settled; it relies on the map's ascending order. For 0, 1, 2 and 5
    // the loop closes 3 to 4, and the final call closes 6 upward, the copies included.
    int next = 0;
    for (const auto& [number, source] : wanted) {
        if (number > next &&
            close_range(static_cast<unsigned>(next), static_cast<unsigned>(number - 1), 0) != 0)
            return false;
        if (source < 0)
            close(number);
        else if (dup2(copies[number], number) < 0)
            return false;
        next = number + 1;
    }
    return close_range(static_cast<unsigned>(next), ~0U, 0) == 0;
}

// The pointers lead into the strings themselves, so the vector must outlive them unchanged. The
// closing null is the end mark execve needs.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

TRunningProcess::TRunningProcess(const std::vector<std::string>& argv,
                                 const TProcessOptions& options) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = BuildEnvironment(options);
    auto argPointers = Pointers(args);
    auto envPointers = Pointers(env);

    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The caller's entries override these defaults, so {1, -1} starts the program with its
    // standard output closed.
    std::map<int, int> descriptors = {{0, devNull}, {1, outPipe[1]}, {2, errPipe[1]}};
    for (const auto& [number, source] : options.descriptors)
        descriptors[number] = source;

    pid_ = fork();
    if (pid_ == 0) {
        // The child leaves through _exit, which skips the exit handlers and stream buffers copied
        // from the parent. Status 125 means the setup failed, 126 the working directory, 127 the
        // exec.
        if (!PlaceDescriptors(descriptors))
            _exit(125);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // Comes after the descriptors are placed, because fcntl and dup2 refuse numbers at or
        // above the soft limit, while descriptors already open stay open.
        if (options.descriptorSoftLimit || options.descriptorHardLimit) {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = options.descriptorSoftLimit.value_or(limit.rlim_cur);
            limit.rlim_max = options.descriptorHardLimit.value_or(limit.rlim_max);
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
                _exit(125);
        }
        // An ignored signal stays ignored across exec, so what this process inherited is reset
        // before the options apply. SIGKILL and SIGSTOP cannot be changed.
        for (int number = 1; number <= kSignalCount; ++number)
            if (number != SIGKILL && number != SIGSTOP)
                SetKernelSignalAction(number, SIG_DFL);
        for (const int number : options.ignoredSignals)
            SetKernelSignalAction(number, SIG_IGN);
        // Signal n is bit n - 1, so signal 32 sets bit 31. SIG_SETMASK replaces the inherited
        // mask, which exec would otherwise keep.
        unsigned long long blocked = 0;
        for (const int number : options.blockedSignals)
            blocked |= 1ULL << (number - 1);
        syscall(SYS_rt_sigprocmask, SIG_SETMASK, &blocked, nullptr, sizeof blocked);
        // Must follow PlaceDescriptors, which needs a working close_range itself.
        if (options.refuseCloseRange && !RefuseCloseRange())
            _exit(125);
        if (!options.workingDir.empty() && chdir(options.workingDir.c_str()) != 0)
            _exit(126);
        // execve does not search PATH, and a relative argv[0] is resolved in the working directory
        // just set.
        execve(argPointers[0], argPointers.data(), envPointers.data());
        _exit(127);
    }
    close(devNull);
    // While the parent holds a write end, its pipe cannot reach end of file and Collect would keep
    // reporting an open stream.
    close(outPipe[1]);
    close(errPipe[1]);
    fds_[0] = outPipe[0];
    fds_[1] = errPipe[0];
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
}

TRunningProcess::~TRunningProcess() {
    for (const int fd : fds_)
        if (fd >= 0)
            close(fd);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// One step: waits up to the given time, reads at most 4096 bytes from each stream, and returns
// whether either is still open. poll skips the negative descriptor of a closed stream.
bool TRunningProcess::Collect(int milliseconds) {
    pollfd fds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
    if (fds_[0] < 0 && fds_[1] < 0)
        return false;
    // After an interruption revents is still zero, so nothing is read and the caller simply tries
    // again.
    if (poll(fds, 2, milliseconds) < 0 && errno != EINTR)
        throw std::runtime_error("poll failed");
    std::string* sinks[2] = {&result_.out, &result_.err};
    for (int i = 0; i < 2; ++i) {
        if (fds_[i] < 0 || fds[i].revents == 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(fds_[i], buffer, sizeof buffer);
        if (got > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            close(fds_[i]);
            fds_[i] = -1;
        }
    }
    return fds_[0] >= 0 || fds_[1] >= 0;
}

bool TRunningProcess::WaitForOutput(const std::string& text, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (result_.out.find(text) == std::string::npos) {
        // Searches once more on the way out, since the last Collect may have brought the text and
        // the end of the streams together.
        if (std::chrono::steady_clock::now() > deadline || !Collect(10))
            return result_.out.find(text) != std::string::npos;
    }
    return true;
}

void TRunningProcess::Signal(int signal) { kill(pid_, signal); }

TProcessResult TRunningProcess::Finish(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // Short waits let the deadline be checked even when the program stays silent.
    while (Collect(100)) {
        if (std::chrono::steady_clock::now() > deadline) {
            result_.timedOut = true;
            kill(pid_, SIGKILL);
            break;
        }
    }
    // The streams may end long before the process (it closed them, or never
    // had them): the hang guard holds for the wait as well.
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || (done < 0 && errno != EINTR))
            break;
        if (!result_.timedOut && std::chrono::steady_clock::now() > deadline) {
            result_.timedOut = true;
            kill(pid_, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Once reaped, the number may pass to another process, which the destructor must not kill.
    pid_ = -1;
    if (WIFEXITED(status)) {
        result_.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
    }
    return result_;
}

TProcessResult RunProcess(const std::vector<std::string>& argv, const TProcessOptions& options) {
    return TRunningProcess(argv, options).Finish();
}

// Maps each direct child's process number to its state letter; "Z" is a child that has ended but
// is not yet reaped.
std::map<pid_t, char> ChildProcesses() {
    std::map<pid_t, char> children;
    const pid_t self = getpid();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (command) state ppid ...": the command may hold spaces and
        // parentheses, so read from the last ")".
        const std::string stat = ReadFileText(entry.path().string() + "/stat");
        const auto close = stat.rfind(')');
        // A process may vanish after being listed; its stat then reads as empty text and is
        // skipped here.
        if (close == std::string::npos)
            continue;
        std::istringstream fields(stat.substr(close + 1));
        char state = '?';
        pid_t parent = 0;
        if (fields >> state >> parent && parent == self)
            children[static_cast<pid_t>(std::stoi(name))] = state;
    }
    return children;
}

std::string TestBinaryDir() {
    char buffer[4096];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0)
        throw std::runtime_error("cannot read /proc/self/exe");
    // readlink writes no closing zero, so the length it returns bounds the string.
    std::string path(buffer, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/'));
}

// Waits only for the path to exist; the file's contents may still be incomplete.
bool WaitForFile(const std::string& path, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    struct stat info {};
    while (stat(path.c_str(), &info) != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace launcher::testing
