/*
 * Decides whether a failure line on standard error could have reached a reader and, if not, hands
 * the sentence to notify-send. The decision rests on what the descriptor is open on. Without
 * notify-send on the path nothing is shown.
 */
#include "launcher/failure_notice.h"

#include "system/desktop_opener_posix.h"

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace launcher {
namespace {

bool StandardErrorIsUnread() {
    struct stat error {};
    // A closed descriptor gives EBADF; any other fstat failure proves nothing and counts as read.
    if (fstat(STDERR_FILENO, &error) != 0)
        return errno == EBADF;
    if (S_ISSOCK(error.st_mode))
        return true;
    struct stat devNull {};
    return S_ISCHR(error.st_mode) && stat("/dev/null", &devNull) == 0 && S_ISCHR(devNull.st_mode) &&
           error.st_rdev == devNull.st_rdev;
}

// Notification servers may read the body as markup; the sentence is text.
std::string EscapedForMarkup(const std::string& text) {
    std::string escaped;
    // One pass over the input, so an added "&" is not escaped again: "a&<" gives "a&amp;&lt;".
    for (const char c : text) {
        if (c == '&')
            escaped += "&amp;";
        else if (c == '<')
            escaped += "&lt;";
        else if (c == '>')
            escaped += "&gt;";
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

void SurviveBrokenPipes() { signal(SIGPIPE, SIG_IGN); }

void NotifyWhereStandardErrorIsUnread(const std::string& sentence, bool lineWritten) {
    if (lineWritten && !StandardErrorIsUnread())
        return;
    const std::string notifier = FindOnPath("notify-send");
    if (notifier.empty())
        return;
    // "--" ends the options, so a sentence starting with "-" stays text.
    RunDesktopOpener(notifier,
                     {"notify-send", "--app-name=" + ProductName(), "--urgency=critical", "--",
                      ProductName(), EscapedForMarkup(sentence)},
                     kOpenerVerdictTimeout);
}

} // namespace launcher
