// A failure shown to a person who does not read the launcher's standard
// error, as when it was started from a file manager or a game client.
#pragma once

#include <string>

namespace launcher {

// The product's name as people know it, from LAUNCHER_PRODUCT_NAME.
const std::string& ProductName();

// Makes a write to a pipe or socket whose reader has gone an error the
// launcher sees, rather than a signal that ends it before it could tell
// anyone. The launcher's children get the default back.
void SurviveBrokenPipes();

// Shows `sentence` as a desktop notification when standard error leads
// nowhere a person reads it: closed, /dev/null, a socket such as the system
// log's, or anything the line could not be written to (`lineWritten`
// false). Does nothing when the line reached a terminal, a file or a pipe.
// On Windows the shell's error box stands for the notification. One
// implementation per platform (failure_notice_*.cpp).
void NotifyWhereStandardErrorIsUnread(const std::string& sentence, bool lineWritten);

} // namespace launcher
