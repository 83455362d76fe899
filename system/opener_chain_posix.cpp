#include "system/opener_chain_posix.h"

#include "system/detached_start_posix.h"
#include "system/program_search_posix.h"

#include <cstdlib>
#include <cstring>

namespace launcher {
namespace {

// "<what> (status N)".
Bytes WithStatus(BytesView what, int status) {
    Bytes words(what);
    words += " (status ";
    AppendDecimal(words, status);
    words += ")";
    return words;
}

// What xdg-open's exit statuses mean, in words a person can act on.
Bytes XdgOpenStatusWords(int status) {
    switch (status) {
    case 1:
        return WithStatus("xdg-open did not accept the address", status);
    case 2:
        return WithStatus("xdg-open found no such file", status);
    case 3:
        return WithStatus("xdg-open found no program to open it", status);
    case 4:
        return WithStatus("xdg-open failed to open it", status);
    default:
        return WithStatus("xdg-open failed", status);
    }
}

bool IsXdgOpen(BytesView label) { return label == "xdg-open"; }

Bytes VerdictWords(BytesView label, const TOpenerVerdict& verdict) {
    Bytes words(label);
    switch (verdict.kind) {
    case TOpenerVerdict::kNotFound:
        return words += " was not found";
    case TOpenerVerdict::kExited:
        if (IsXdgOpen(label))
            return XdgOpenStatusWords(verdict.value);
        return WithStatus(words += " failed", verdict.value);
    case TOpenerVerdict::kSignalled:
        return AppendDecimal(words += " was ended by signal ", verdict.value);
    case TOpenerVerdict::kStartFailed:
        return (words += " could not be started: ") += std::strerror(verdict.value);
    case TOpenerVerdict::kHelperEnded:
        words = "the helper starting " + words;
        if (verdict.value > 0)
            return AppendDecimal(words += " was ended by signal ", verdict.value);
        return words += " ended without a verdict";
    case TOpenerVerdict::kStillRunning:
        break;
    }
    return words += " handed it off";
}

// The openers tried so far and why each could not hand the address off.
class TOpenerAttempts {
public:
    // Runs `argv` (its program found as FindProgram does); true when it
    // handed the address off.
    bool Try(BytesView label, const TList<Bytes>& argv) {
        const Bytes program = FindProgram(argv.front());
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

    void Note(BytesView reason) {
        if (!reasons_.empty())
            reasons_ += "; ";
        reasons_ += reason;
    }

    THandOffResult Failed() const { return {false, reasons_}; }

private:
    Bytes reasons_;
    // Set anew by each failed try, so it speaks of the latest one only.
    bool endsChain_ = false;
};

THandOffResult HandedOff() { return {true, {}}; }

} // namespace

TList<TList<Bytes>> BrowserCommands(BytesView browserVariable, BytesView address) {
    TList<TList<Bytes>> commands;
    std::size_t entryStart = 0;
    while (entryStart <= browserVariable.size()) {
        std::size_t entryEnd = browserVariable.find(':', entryStart);
        if (entryEnd == BytesView::npos)
            entryEnd = browserVariable.size();
        TList<Bytes> argv;
        bool substituted = false;
        std::size_t at = entryStart;
        while (at < entryEnd) {
            std::size_t wordEnd = browserVariable.find(' ', at);
            wordEnd = wordEnd < entryEnd ? wordEnd : entryEnd;
            const BytesView word = Part(browserVariable, at, wordEnd - at);
            at = wordEnd + 1;
            if (word.empty())
                continue;
            if (argv.empty()) {
                argv.push_back(word);
                continue;
            }
            // One pass, so that a "%s" inside the address stays as it is.
            Bytes argument;
            for (std::size_t i = 0; i < word.size(); ++i) {
                if (Part(word, i, 2) == "%s") {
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

THandOffResult HandOffToOpeners(const TOpenerAddress& opened) {
    const Bytes& address = opened.url;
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

} // namespace launcher
