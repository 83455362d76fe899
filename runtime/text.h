// Text: an immutable-by-convention sequence of 16-bit code units, with the
// handful of operations the path and address code needs. Positions are
// signed so that "not found" is -1 and out-of-range slices are well defined.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {

using Text = std::u16string;
using TextView = std::u16string_view;

// Units from `begin` up to (not including) `end`. Positions outside the text
// give spaces; `end <= begin` gives the empty text.
//   Slice(u"http", 0, 5) => u"http "     Slice(u"abc", 2, 1) => u""
Text Slice(TextView text, long long begin, long long end);

// First position at or after `start` (negative counts as 0) where `what`
// occurs, or -1.
long long Find(TextView text, TextView what, long long start = 0);

// Last position where `what` occurs, or -1.
long long FindLast(TextView text, TextView what);

bool StartsWith(TextView text, TextView prefix);
bool EndsWith(TextView text, TextView suffix);

// Every occurrence of `what`, left to right and without overlap, replaced by
// `with`. An empty `what` leaves the text unchanged.
Text ReplaceAll(TextView text, TextView what, TextView with);

// Changes 'A'..'Z' to 'a'..'z' and nothing else.
Text LowerCase(TextView text);

// The position of the first unit that an 8-bit call would not see as the
// same byte (zero, or above 255), or -1 when every unit is 1..255.
long long FindUnitOutsideBytes(TextView text);

// The text as bytes, one per unit, when every unit is 1..255; otherwise
// nothing, so that no 8-bit call ever sees a different string from the one
// that was checked.
std::optional<std::string> ToBytes(TextView text);

// Each byte becomes one code unit (0..255).
Text FromBytes(std::string_view bytes);

// For messages only: bytes of the text with units outside 1..255 shown as
// "?".
std::string ToDisplayBytes(TextView text);

} // namespace launcher
