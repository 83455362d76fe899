#include "system/descriptor_closing_posix.h"

#include "system/descriptor_listing.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace launcher {
namespace {

// Everything but DescriptorScan runs between fork and exec, where only
// async-signal-safe calls are allowed: the caller may have threads.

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

} // namespace

// Each poll() asks about as many numbers as the soft limit allows,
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

} // namespace launcher
