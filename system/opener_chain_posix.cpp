#include "system/opener_chain_posix.h"

#include "system/desktop_opener_posix.h"
#include "system/file_url.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace launcher {
namespace {

// What xdg-open's exit statuses mean, in words a person can act on.
std::string XdgOpenStatusWords(int status) {
    switch (status) {
    case 1:
        return "xdg-open did not accept the address (status 1)";
    case 2:
        return "xdg-open found no such file (status 2)";
    case 3:
        return "xdg-open found no program to open it (status 3)";
    case 4:
        return "xdg-open failed to open it (status 4)";
    default:
        return "xdg-open failed (status " + std::to_string(status) + ")";
    }
}

bool IsXdgOpen(const std::string& label) { return label == "xdg-open"; }

std::string VerdictWords(const std::string& label, const TOpenerVerdict& verdict) {
    switch (verdict.kind) {
    case TOpenerVerdict::kNotFound:
        return label + " was not found";
    case TOpenerVerdict::kExited:
        if (IsXdgOpen(label))
            return XdgOpenStatusWords(verdict.value);
        return label + " failed (status " + std::to_string(verdict.value) + ")";
    case TOpenerVerdict::kSignalled:
        return label + " was ended by signal " + std::to_string(verdict.value);
    case TOpenerVerdict::kStartFailed:
        return label + " could not be started: " + std::strerror(verdict.value);
    case TOpenerVerdict::kHelperEnded:
        if (verdict.value > 0)
            return "the helper starting " + label + " was ended by signal " +
                   std::to_string(verdict.value);
        return "the helper starting " + label + " ended without a verdict";
    case TOpenerVerdict::kStillRunning:
        break;
    }
    return label + " handed it off";
}

// The openers tried so far and why each could not hand the address off.
class TOpenerAttempts {
public:
    // Runs `argv` (its program found as FindProgram does); true when it
    // handed the address off.
    bool Try(const std::string& label, const std::vector<std::string>& argv) {
        const std::string program = FindProgram(argv.front());
        TOpenerVerdict verdict{TOpenerVerdict::kNotFound, 0};
        if (!program.empty())
            verdict = RunDesktopOpener(program, argv, kOpenerVerdictTimeout);
        if (verdict.HandedOff())
            return true;
        // A helper that ended before its verdict may have started the
        // opener: another one could open the address a second time.
        endsChain_ = verdict.kind == TOpenerVerdict::kHelperEnded ||
                     (IsXdgOpen(label) && verdict.kind == TOpenerVerdict::kExited &&
                      (verdict.value == 1 || verdict.value == 2));
        Note(VerdictWords(label, verdict));
        return false;
    }

    // Whether the last opener's failure means no other would do better.
    bool EndsChain() const { return endsChain_; }

    void Note(const std::string& reason) {
        if (!reasons_.empty())
            reasons_ += "; ";
        reasons_ += reason;
    }

    THandOffResult Failed() const { return {false, reasons_}; }

private:
    std::string reasons_;
    bool endsChain_ = false;
};

THandOffResult HandedOff() { return {true, {}}; }

} // namespace

// xdg-open reads a file URL's path back through its shell's echo, which
// turns "\n", "\t", "\c", "\\" and the like into other bytes: it could open
// another file than the one meant.
bool PathHoldsABackslash(std::string_view path) {
    if (path.find('\\') != std::string_view::npos)
        return true;
    for (std::size_t at = path.find('%'); at != std::string_view::npos; at = path.find('%', at + 1))
        if (at + 2 < path.size() && path[at + 1] == '5' &&
            (path[at + 2] == 'c' || path[at + 2] == 'C'))
            return true;
    return false;
}

std::vector<std::vector<std::string>> BrowserCommands(const std::string& browserVariable,
                                                      const std::string& address) {
    std::vector<std::vector<std::string>> commands;
    std::size_t entryStart = 0;
    while (entryStart <= browserVariable.size()) {
        std::size_t entryEnd = browserVariable.find(':', entryStart);
        if (entryEnd == std::string::npos)
            entryEnd = browserVariable.size();
        std::vector<std::string> argv;
        bool substituted = false;
        std::size_t at = entryStart;
        while (at < entryEnd) {
            const std::size_t wordEnd = std::min(browserVariable.find(' ', at), entryEnd);
            const std::string word = browserVariable.substr(at, wordEnd - at);
            at = wordEnd + 1;
            if (word.empty())
                continue;
            if (argv.empty()) {
                argv.push_back(word);
                continue;
            }
            // One pass, so that a "%s" inside the address stays as it is.
            std::string argument;
            for (std::size_t i = 0; i < word.size(); ++i) {
                if (word.compare(i, 2, "%s") == 0) {
                    argument += address;
                    substituted = true;
                    ++i;
                } else {
                    argument += word[i];
                }
            }
            argv.push_back(std::move(argument));
        }
        if (!argv.empty()) {
            if (!substituted)
                argv.push_back(address);
            commands.push_back(std::move(argv));
        }
        entryStart = entryEnd + 1;
    }
    return commands;
}

#if defined(__APPLE__)

THandOffResult HandOffToOpeners(const TOpenerAddress& opened) {
    const std::string& address = opened.url;
    TOpenerAttempts attempts;
    if (attempts.Try("open", {"open", address}))
        return HandedOff();
    return attempts.Failed();
}

#else

THandOffResult HandOffToOpeners(const TOpenerAddress& opened) {
    const std::string& address = opened.url;
    TOpenerAttempts attempts;
    if (opened.pathHoldsABackslash) {
        attempts.Note("xdg-open was not tried, since it may read the \\ in the path as another "
                      "character");
    } else {
        if (attempts.Try("xdg-open", {"xdg-open", address}))
            return HandedOff();
        if (attempts.EndsChain())
            return attempts.Failed();
    }

    const char* browser = std::getenv("BROWSER");
    if (!browser || !*browser)
        attempts.Note("BROWSER is not set");
    else if (const auto commands = BrowserCommands(browser, address); commands.empty())
        attempts.Note("BROWSER holds no command");
    else
        for (const auto& argv : commands) {
            if (attempts.Try("BROWSER's " + argv.front(), argv))
                return HandedOff();
            if (attempts.EndsChain())
                return attempts.Failed();
        }

    if (attempts.Try("gio", {"gio", "open", address}))
        return HandedOff();
    if (attempts.EndsChain())
        return attempts.Failed();
    if (attempts.Try("x-www-browser", {"x-www-browser", address}))
        return HandedOff();
    return attempts.Failed();
}

#endif

} // namespace launcher
