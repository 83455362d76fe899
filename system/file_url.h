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

// The file URL that desktop openers recognise for a file address's path
// (as written in the address: escaped) and anchor ("#..." or empty):
// "file://", the path with each valid "%XX" escape kept and every other
// byte outside the unreserved characters and "/" percent-encoded, a "/"
// first when it does not begin with one, then the anchor as it stands. A
// path already in the "file://" form ("//host/...") is the caller's to keep.
//   "/games/read me.txt", "#top"  => "file:///games/read%20me.txt#top"
//   "/opt/caf%C3%A9.txt", ""      => "file:///opt/caf%C3%A9.txt"
//   "/a/100%.txt", ""             => "file:///a/100%25.txt"
std::string FileUrlFromPath(std::string_view path, std::string_view anchor);

} // namespace launcher
