// File addresses: how a path is written into a "file:" address, and how such
// an address becomes the "file://" URL that desktop openers recognise.
#pragma once

#include "runtime/text.h"

#include <string>
#include <string_view>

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

// Where the path ends in `rest`, the text of a "file:" address after
// "file:": at its first "#", which starts the anchor, or at its end. A "#"
// that belongs to a name is written "%23" (EscapeFileAddressPath).
//   "/a%23b/x#top" => 8    "/a/x" => 4
std::size_t FileAddressPathLength(std::string_view rest);

// A "file:" address with an absolute path (+ "#anchor") as a file URL:
// "file://", the path with each valid "%XX" escape kept and every other byte
// outside the unreserved characters and "/" percent-encoded, then the anchor
// as it stands. An address already in the "file://" form is kept.
//   "file:/games/read me.txt#top"  => "file:///games/read%20me.txt#top"
//   "file:/opt/caf%C3%A9.txt"      => "file:///opt/caf%C3%A9.txt"
//   "file:/a/100%.txt"             => "file:///a/100%25.txt"
//   "file:///x"                    => "file:///x"
// `address` must begin with "file:" in any letter case.
std::string FileUrlFromFileAddress(std::string_view address);

} // namespace launcher
