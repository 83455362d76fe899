// The program's strings as the tests show and compare them: printed by
// GoogleTest as their display bytes, and turned into the standard strings
// the test tools take.
#pragma once

#include "runtime/text.h"

#include <ostream>
#include <string>

namespace launcher {

template <typename Unit> std::ostream& operator<<(std::ostream& out, const TString<Unit>& text) {
    for (const Unit unit : text)
        out << (sizeof(Unit) == 1 ? static_cast<char>(unit) : DisplayByte(unit));
    return out;
}

template <typename Unit> void PrintTo(const TString<Unit>& text, std::ostream* out) {
    *out << '"' << text << '"';
}

namespace testing {

inline std::string Std(BytesView bytes) { return std::string(bytes); }
inline std::u16string Std(TextView text) { return std::u16string(text); }

} // namespace testing
} // namespace launcher
