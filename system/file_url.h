// Turning a "file:" address into the form desktop openers recognise.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace launcher {

// Where the path ends in `rest`, the text of a "file:" address after
// "file:": a "#" may belong to a folder's name as well as start the anchor.
// The path is the longest part of `rest` that ends before a "#", or all of
// it, for which `namesSomething` holds; when it holds for none, the part
// before the first "#". Returns the path's length; `namesSomething` is asked
// about the longest parts first and no more once it holds.
//   "/a#b/x#top" with only "/a#b/x" on disk => 6    nothing on disk => 2
std::size_t FileAddressPathLength(std::string_view rest,
                                  const std::function<bool(std::string_view)>& namesSomething);

// "file:" + an absolute path (+ "#anchor") as a proper file URL: "file://",
// the path percent-encoded outside the unreserved characters and "/", then
// the anchor as it stands. The path is the first `pathLength` bytes after
// "file:" (see FileAddressPathLength). An address already in the "file://"
// form is kept.
//   "file:/games/read me.txt#top", 21 => "file:///games/read%20me.txt#top"
//   "file:/a#b/x#top", 6 => "file:///a%23b/x#top"    "file:///x", 3 => "file:///x"
// `address` must begin with "file:" in any letter case.
std::string FileUrlFromFileAddress(std::string_view address, std::size_t pathLength);

} // namespace launcher
