#include "launcher/failure_notice.h"

namespace launcher {

// Windows has no signal for a broken pipe: a write to one just fails.
void SurviveBrokenPipes() {}

// The shell shows its own error box instead, when it cannot open the address
// and nobody reads standard error (the Windows system driver asks it to).
void NotifyWhereStandardErrorIsUnread(const std::string&, bool) {}

} // namespace launcher
