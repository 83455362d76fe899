// Starting a desktop program (an opener such as xdg-open, a browser, the
// notifier) detached from the launcher.
#pragma once

#include "runtime/text.h"

#include <chrono>

namespace launcher {

// How long OpenURL waits for the opener's own verdict. xdg-open fails in
// well under half a second when no handler is known; one still running at
// the bound is taken to run the browser in the foreground.
inline constexpr std::chrono::milliseconds kOpenerVerdictTimeout{2000};

struct TOpenerVerdict {
    enum Kind {
        kExited,       // value: exit status
        kSignalled,    // value: signal number
        kStillRunning, // at the bound; left running
        kNotFound,     // not on PATH
        kStartFailed,  // value: errno of the failed fork, pipe or exec
        kHelperEnded,  // the process between us and the opener ended before its
                       // verdict; value: the signal that ended it, or 0
    };
    Kind kind = kStartFailed;
    int value = 0;

    bool HandedOff() const { return (kind == kExited && value == 0) || kind == kStillRunning; }
};

// Runs `programPath` with the argument vector `argv` (argv[0] included) in a
// session of its own, with /dev/null on its standard streams, no other
// descriptor of ours, no LD_PRELOAD, every signal's default action, no
// blocked signal and "/" as its working directory, through an intermediate
// process that reaps it; waits at most `timeout` for its verdict. Leaves no
// child of the caller behind. As the first process of a PID namespace, also
// waits for the opener and whatever it left behind to end, since the
// kernel would kill them when the caller ends.
TOpenerVerdict RunDesktopOpener(BytesView programPath, const TList<Bytes>& argv,
                                std::chrono::milliseconds timeout);

} // namespace launcher
