// Linux: the kernel's own call, which takes every signal, and the ignored
// set read from /proc/self/status in one go rather than asked of each of
// the 64 signals.
#include "system/signal_reset.h"

#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__mips__) || defined(__alpha__) || defined(__sparc__)
#error "TKernelSignalAction follows the kernel's generic layout, which this architecture's is not"
#endif

namespace launcher {
namespace {

constexpr int kSignalCount = 64;

// The kernel's struct sigaction, as rt_sigaction takes it.
struct TKernelSignalAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    unsigned long long mask;
};

bool KernelSignalAction(int signalNumber, const TKernelSignalAction* action,
                        TKernelSignalAction* old) {
    return syscall(SYS_rt_sigaction, signalNumber, action, old, sizeof old->mask) == 0;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The "SigIgn:" line of /proc/self/status, bit N-1 for signal N. False
// when it cannot be read (no /proc).
bool ReadIgnoredSet(unsigned long long& ignored) {
    const int status = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (status < 0)
        return false;
    // The whole file comes in one read; the line sits well inside it.
    char text[4096];
    const ssize_t got = read(status, text, sizeof text);
    close(status);
    constexpr char kField[] = "\nSigIgn:\t";
    constexpr int kFieldLength = sizeof kField - 1;
    for (ssize_t at = 0; at + kFieldLength < got; ++at) {
        int matched = 0;
        while (matched < kFieldLength && text[at + matched] == kField[matched])
            ++matched;
        if (matched < kFieldLength)
            continue;
        ignored = 0;
        int digits = 0;
        for (ssize_t i = at + kFieldLength; i < got && HexDigitValue(text[i]) >= 0; ++i, ++digits)
            ignored = (ignored << 4) | static_cast<unsigned>(HexDigitValue(text[i]));
        return digits == kSignalCount / 4;
    }
    return false;
}

} // namespace

void PutIgnoredSignalsToDefault() {
    unsigned long long ignored = 0;
    if (!ReadIgnoredSet(ignored)) {
        ignored = 0;
        for (int signalNumber = 1; signalNumber <= kSignalCount; ++signalNumber) {
            TKernelSignalAction old{};
            if (KernelSignalAction(signalNumber, nullptr, &old) && old.handler == SIG_IGN)
                ignored |= 1ULL << (signalNumber - 1);
        }
    }
    const TKernelSignalAction byDefault{SIG_DFL, 0, nullptr, 0};
    for (int signalNumber = 1; signalNumber <= kSignalCount; ++signalNumber)
        if (((ignored >> (signalNumber - 1)) & 1) != 0)
            KernelSignalAction(signalNumber, &byDefault, nullptr);
}

} // namespace launcher
