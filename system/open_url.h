// Having the desktop open an address, a file address or a local path.
#pragma once

#include "runtime/text.h"
#include "system/open_address.h"

namespace launcher {

// The address to hand to the desktop for `url`, parsed once: its kind, and
// for a file address its path and anchor. Addresses that begin with
// "http:", "https:" or "file:" (any letter case) are kept as they are (a
// file address's anchor begins at its first "#"). Any
// other text, cut before its first "#", is resolved against the working
// directory: when a file or directory is there it becomes "file:" + the
// absolute path, escaped (EscapeFileAddressPath), + the anchor; otherwise
// "http:" + the text as given.
// With "readme.txt" and "read me.txt" present in "/games":
//   "HTTP://x/a.zip" => "HTTP://x/a.zip"     "https://x" => "https://x"
//   "readme.txt#top" => "file:/games/readme.txt#top"
//   "read me.txt#top" => "file:/games/read%20me.txt#top"
//   "missing.txt"    => "http:missing.txt"   ""  => "file:/games"
TOpenAddress BuildOpenAddress(TextView url);

// Hands BuildOpenAddress(url) to the current system driver: 1 when handed
// off, 0 when not (the driver's FailureReason says why).
int OpenURL(TextView url);

} // namespace launcher
