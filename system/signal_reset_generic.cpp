// Systems without a kernel call that takes every signal: each signal the C
// library lets the program set is asked for its action.
#include "system/signal_reset.h"

#include <csignal>

namespace launcher {

void PutIgnoredSignalsToDefault() {
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        struct sigaction action {};
        if (sigaction(signalNumber, nullptr, &action) != 0 || (action.sa_flags & SA_SIGINFO) != 0 ||
            action.sa_handler != SIG_IGN)
            continue;
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        sigemptyset(&byDefault.sa_mask);
        sigaction(signalNumber, &byDefault, nullptr);
    }
}

} // namespace launcher
