// Starting a desktop program (an opener such as xdg-open, a browser, the
// notifier) detached from the launcher.
#pragma once

#include <chrono>
#include <string>
#include <vector>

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

// The full path of the first executable `name` in a directory of PATH, or
// the empty string. Relative and empty PATH entries are skipped: the
// launcher runs in its own directory, where a file of that name must not be
// taken for the opener.
std::string FindOnPath(const std::string& name);

// `program` itself when it is an absolute path to an executable file, the
// result of FindOnPath when it is a bare name, and otherwise (a relative
// path, or nothing executable there) the empty string.
std::string FindProgram(const std::string& program);

// Runs `programPath` with the argument vector `argv` (argv[0] included) in a
// session of its own, with /dev/null on its standard streams, no other
// descriptor of ours, no LD_PRELOAD, every signal's default action, no
// blocked signal and "/" as its working directory, through an intermediate
// process that reaps it; waits at most `timeout` for its verdict. Leaves no
// child of the caller behind.
TOpenerVerdict RunDesktopOpener(const std::string& programPath,
                                const std::vector<std::string>& argv,
                                std::chrono::milliseconds timeout);

} // namespace launcher
