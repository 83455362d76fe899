// File addresses: how a path is written into a "file:" address.
#pragma once

#include "runtime/text.h"

namespace launcher {

// `path` written for the path part of a "file:" address, so that whoever
// reads the address back (the Windows shell, an opener) gets the same path:
// the ASCII characters it would decode ("%"), cut the path at ("#", "?") or
// that no address holds raw (controls, space, '"', "&", "<", ">", "[", "\",
// "]", "^", "`", "{", "|", "}" and DEL) are percent-encoded. Every other
// unit, letters outside ASCII included, stays as it is.
//   "C:/50%41/a#b/read me.pdf" => "C:/50%2541/a%23b/read%20me.pdf"
//   "/home/José/ゲーム"         => "/home/José/ゲーム"
Text EscapeFileAddressPath(TextView path);

} // namespace launcher
