#include "launcher/failure_notice.h"

#include "launcher/product_name.h"
#include "system/detached_start_posix.h"
#include "system/program_search_posix.h"

#include <cerrno>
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
Bytes EscapedForMarkup(BytesView text) {
    Bytes escaped;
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

void NotifyWhereStandardErrorIsUnread(BytesView sentence, bool lineWritten) {
    if (lineWritten && !StandardErrorIsUnread())
        return;
    const Bytes notifier = FindOnPath("notify-send");
    if (notifier.empty())
        return;
    RunDesktopOpener(notifier,
                     {"notify-send", "--app-name=" + Bytes(ProductName()), "--urgency=critical",
                      "--", ProductName(), EscapedForMarkup(sentence)},
                     kOpenerVerdictTimeout);
}

} // namespace launcher
