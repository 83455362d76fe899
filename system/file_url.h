// Turning a "file:" address into the form desktop openers recognise.
#pragma once

#include <string>
#include <string_view>

namespace launcher {

// "file:" + an absolute path (+ "#anchor") as a proper file URL: "file://",
// the path percent-encoded outside the unreserved characters and "/", then
// the anchor as it stands. An address already in the "file://" form is kept.
//   "file:/games/read me.txt#top" => "file:///games/read%20me.txt#top"
//   "file:///x" => "file:///x"
// `address` must begin with "file:" in any letter case.
std::string FileUrlFromFileAddress(std::string_view address);

} // namespace launcher
