#include "launcher/failure_notice.h"

#include "system/system_driver.h"

namespace launcher {

// Windows has no signal for a broken pipe: a write to one just fails.
void SurviveBrokenPipes() {}

// The shell shows its own error box instead: at once when nobody reads
// standard error (the Windows system driver asks it to), and when the line
// could not be written after all, as to a pipe whose reader has gone.
void NotifyWhereStandardErrorIsUnread(const std::string&, bool lineWritten) {
    if (!lineWritten)
        CurrentSystemDriver().ShowFailureToNobodyReading();
}

} // namespace launcher
