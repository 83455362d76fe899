#include "launcher/failure_notice.h"

namespace launcher {

// The shell shows its own error box instead, when it cannot open the address
// and nobody reads standard error (the Windows system driver asks it to).
void NotifyWhereStandardErrorIsUnread(const std::string&) {}

} // namespace launcher
