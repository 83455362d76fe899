// A failure shown to a person who does not read the launcher's standard
// error, as when it was started from a file manager or a game client.
#pragma once

#include "runtime/text.h"

namespace launcher {

// Shows `sentence` as a desktop notification when standard error leads
// nowhere a person reads it: closed, /dev/null, a socket such as the system
// log's, or anything the line could not be written to (`lineWritten`
// false). Does nothing when the line reached a terminal, a file or a pipe.
// On Windows the shell's error box stands for the notification. One
// implementation per platform (failure_notice_*.cpp).
void NotifyWhereStandardErrorIsUnread(BytesView sentence, bool lineWritten);

} // namespace launcher
