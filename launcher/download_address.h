// The launcher's one setting: the address it opens, built in at configure
// time from LAUNCHER_DOWNLOAD_ADDRESS.
#pragma once

#include "runtime/text.h"

namespace launcher {

TextView DownloadAddress();

} // namespace launcher
