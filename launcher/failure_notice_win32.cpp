#include "launcher/failure_notice.h"

namespace launcher {

// The shell shows its own error dialog when it cannot open the address.
void NotifyWhereStandardErrorIsUnread(const std::string&) {}

} // namespace launcher
