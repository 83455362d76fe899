#include "launcher/failure_notice.h"

#include "system/system_driver.h"

namespace launcher {

// The shell shows its own error box instead: at once when nobody reads
// standard error (the Windows system driver asks it to), and when the line
// could not be written after all, as to a pipe whose reader has gone.
void NotifyWhereStandardErrorIsUnread(BytesView, bool lineWritten) {
    if (!lineWritten)
        CurrentSystemDriver().ShowFailureToNobodyReading();
}

} // namespace launcher
