// The address as the desktop's openers take it.
#pragma once

#include "runtime/text.h"

namespace launcher {

// What the openers are given: the address as they take it, and whether it
// is a file URL whose path holds a "\" (raw or as "%5C"), as
// PathHoldsABackslash tells from the path its driver already has.
struct TOpenerAddress {
    Bytes url;
    bool pathHoldsABackslash = false;
};

// True when a file address's path (as written in the address) holds a "\",
// raw or escaped as "%5C" in either case of hex.
bool PathHoldsABackslash(BytesView path);

// The file URL that desktop openers recognise for a file address's path
// (as written in the address: escaped) and anchor ("#..." or empty):
// "file://", the path with each valid "%XX" escape kept and every other
// byte outside the unreserved characters and "/" percent-encoded, a "/"
// first when it does not begin with one, then the anchor as it stands. A
// path already in the "file://" form ("//host/...") is the caller's to keep.
//   "/games/read me.txt", "#top"  => "file:///games/read%20me.txt#top"
//   "/opt/caf%C3%A9.txt", ""      => "file:///opt/caf%C3%A9.txt"
//   "/a/100%.txt", ""             => "file:///a/100%25.txt"
Bytes FileUrlFromPath(BytesView path, BytesView anchor);

} // namespace launcher
