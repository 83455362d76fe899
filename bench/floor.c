/* The floor for the launcher's job: the least a program can do to hand one
 * address to the desktop's opener in the same process shape as the
 * launcher. It finds xdg-open on PATH, forks an intermediate that starts a
 * session of its own, and that forks and execs the opener with /dev/null on
 * 0, 1 and 2, no other descriptor and no LD_PRELOAD, reaps it within a
 * bounded wait and relays its verdict through a pipe. No path work, no
 * runtime, no C++: whatever the launcher costs beyond this is its own.
 *
 * Usage: floor [address]    (exit 0 when handed off, 1 when not) */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Three processes take part: main prepares the arguments and environment before the first fork,
   the intermediate starts and watches the opener, and the opener's process execs. Two
   close-on-exec pipes carry results back: one brings an exec error to the intermediate, the other
   brings a single struct verdict to main. Each parent closes its own write end before reading,
   because end of file is what tells it that nothing more will come. */
extern char** environ;

enum { kTimeoutMs = 2000 };
enum verdict_kind { kExited, kSignalled, kStillRunning, kStartFailed };

/* The meaning of value follows kind: exit status for kExited, signal number for kSignalled, errno
   for kStartFailed, and 0 for kStillRunning. */
struct verdict {
    int kind;
    int value;
};

static int write_all(int fd, const void* data, size_t size) {
    const char* bytes = data;
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return 0;
        bytes += written;
        size -= (size_t)written;
    }
    return 1;
}

/* A result below size means that end of file or an error came first; bytes not reached keep their
   old contents. */
static size_t read_all(int fd, void* data, size_t size) {
    char* bytes = data;
    size_t done = 0;
    while (done < size) {
        const ssize_t got = read(fd, bytes + done, size - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += (size_t)got;
    }
    return done;
}

static int find_on_path(const char* name, char* found, size_t size) {
    const char* entry = getenv("PATH");
    if (!entry)
        entry = "/usr/bin:/bin";
    const size_t nameLength = strlen(name);
    for (;;) {
        const char* end = strchr(entry, ':');
        const size_t length = end ? (size_t)(end - entry) : strlen(entry);
        /* Empty and relative entries are skipped. The size test leaves room for an added "/" and
           the final zero: "/usr/bin" with "xdg-open" gives 8 + 1 + 8 = 17, and 18 bytes are
           written. */
        if (length > 0 && entry[0] == '/' && length + 1 + nameLength < size) {
            memcpy(found, entry, length);
            size_t at = length;
            if (found[at - 1] != '/')
                found[at++] = '/';
            memcpy(found + at, name, nameLength + 1);
            struct stat info;
            if (stat(found, &info) == 0 && S_ISREG(info.st_mode) && access(found, X_OK) == 0)
                return 1;
        }
        if (!end)
            return 0;
        entry = end + 1;
    }
}

static int make_pipe(int fds[2]) {
    if (pipe(fds) != 0)
        return 0;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return 1;
}

static int fallback_limit = 65536;

static void close_descriptors(int first, int last) {
    if (first > last)
        return;
#if LAUNCHER_HAVE_CLOSE_RANGE
    if (close_range((unsigned)first, (unsigned)last, 0) == 0)
        return;
#endif
    /* The limit bounds the loop when last is 0x7FFFFFFF, which would otherwise mean about two
       billion close calls. */
    for (int fd = first; fd <= last && fd < fallback_limit; ++fd)
        close(fd);
}

/* Returns the new number of `keep` (close-on-exec), moved above 2. */
static int isolate_descriptors(int keep) {
    /* The pipe can sit on 0, 1 or 2 if the program was started with those closed; it must move
       before dup2 overwrites them. */
    if (keep <= 2)
        keep = fcntl(keep, F_DUPFD_CLOEXEC, 3);
    const int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        for (int fd = 0; fd <= 2; ++fd)
            if (devNull != fd)
                dup2(devNull, fd);
        if (devNull > 2 && devNull != keep)
            close(devNull);
    }
    close_descriptors(3, keep - 1);
    close_descriptors(keep + 1, 0x7FFFFFFF);
    return keep;
}

static void ignore_child_signal(int signalNumber) { (void)signalNumber; }

static long long now_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000LL;
}

/* Ends the calling process. _exit leaves alone the stdio buffers and exit handlers copied from the
   parent by fork. */
static void report(int fd, int kind, int value) {
    const struct verdict verdict = {kind, value};
    write_all(fd, &verdict, sizeof verdict);
    _exit(0);
}

static void run_intermediate(const char* path, char* const* argv, char* const* envp,
                             int verdictFd) {
    setsid();

    sigset_t childSignal, unblocked;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    /* SIGCHLD is blocked before the fork so that an exit between waitpid and pselect stays
       pending. pselect swaps in the unblocked mask atomically and wakes at once; without this the
       wait could last the full timeout. */
    sigprocmask(SIG_BLOCK, &childSignal, &unblocked);
    sigdelset(&unblocked, SIGCHLD);
    struct sigaction onChild;
    memset(&onChild, 0, sizeof onChild);
    /* An empty handler is enough to interrupt pselect; a signal left at its default, which
       discards SIGCHLD, would not. */
    onChild.sa_handler = ignore_child_signal;
    sigemptyset(&onChild.sa_mask);
    sigaction(SIGCHLD, &onChild, NULL);

    int execFds[2];
    if (!make_pipe(execFds))
        report(verdictFd, kStartFailed, errno);
    const pid_t opener = fork();
    if (opener == 0) {
        signal(SIGCHLD, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        /* The signal mask survives execve, so the opener would otherwise start with SIGCHLD
           blocked. */
        sigprocmask(SIG_SETMASK, &none, NULL);
        const int execErrorFd = isolate_descriptors(execFds[1]);
        execve(path, argv, envp);
        const int error = errno;
        write_all(execErrorFd, &error, sizeof error);
        _exit(127);
    }
    /* Saved first, since close may change errno. */
    const int forkError = errno;
    close(execFds[1]);
    if (opener < 0)
        report(verdictFd, kStartFailed, forkError);

    int execError = 0;
    /* This blocks until the exec is decided. Success closes the last write end and yields 0 bytes;
       a failure yields a whole int holding errno. */
    if (read_all(execFds[0], &execError, sizeof execError) == sizeof execError) {
        while (waitpid(opener, NULL, 0) < 0 && errno == EINTR) {
        }
        report(verdictFd, kStartFailed, execError);
    }

    const long long start = now_ms();
    for (;;) {
        int status = 0;
        if (waitpid(opener, &status, WNOHANG) == opener) {
            if (WIFEXITED(status))
                report(verdictFd, kExited, WEXITSTATUS(status));
            report(verdictFd, kSignalled, WTERMSIG(status));
        }
        const long long left = kTimeoutMs - (now_ms() - start);
        if (left <= 0)
            report(verdictFd, kStillRunning, 0);
        /* The time left is recomputed from start on each turn, so early wake-ups don't extend the
           limit. With 1500 ms left, this is 1 s and 500000000 ns. */
        const struct timespec wait = {(time_t)(left / 1000), (long)(left % 1000) * 1000000L};
        pselect(0, NULL, NULL, NULL, &wait, &unblocked);
    }
}

int main(int argc, char** argv) {
    char* address = argc > 1 ? argv[1] : "http://downloads.example.com/tarvo2_beta.zip";
    char opener[PATH_MAX];
    if (!find_on_path("xdg-open", opener, sizeof opener)) {
        fprintf(stderr, "could not open \"%s\": xdg-open was not found on PATH\n", address);
        return 1;
    }
    char* openerArgv[] = {"xdg-open", address, NULL};

    size_t count = 0;
    while (environ[count])
        ++count;
    char** envp = malloc((count + 1) * sizeof *envp);
    if (!envp)
        return 1;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i)
        if (strncmp(environ[i], "LD_PRELOAD=", 11) != 0)
            envp[kept++] = environ[i];
    /* Only pointers were copied, so the strings still belong to environ; execve needs the closing
       NULL. */
    envp[kept] = NULL;

    const long openMax = sysconf(_SC_OPEN_MAX);
    if (openMax > 0 && openMax < fallback_limit)
        fallback_limit = (int)openMax;

    int verdictFds[2];
    if (!make_pipe(verdictFds))
        return 1;
    const pid_t intermediate = fork();
    if (intermediate == 0) {
        close(verdictFds[0]);
        run_intermediate(opener, openerArgv, envp, verdictFds[1]);
    }
    close(verdictFds[1]);
    if (intermediate < 0)
        return 1;
    /* This verdict stands if the intermediate dies without reporting, since read_all then stores
       nothing. */
    struct verdict verdict = {kStartFailed, ECHILD};
    read_all(verdictFds[0], &verdict, sizeof verdict);
    close(verdictFds[0]);
    while (waitpid(intermediate, NULL, 0) < 0 && errno == EINTR) {
    }
    /* An opener still running after kTimeoutMs counts as handed off; it is left to run on. */
    if ((verdict.kind == kExited && verdict.value == 0) || verdict.kind == kStillRunning)
        return 0;
    fprintf(stderr, "could not open \"%s\": xdg-open failed (%d, %d)\n", address, verdict.kind,
            verdict.value);
    return 1;
}
