// Text handed to Windows' wide calls as it stands: a wchar_t there is a
// UTF-16 code unit, as a char16_t is here, so the same units serve both
// without a copy.
#pragma once

#include "runtime/text.h"

#include <optional>

namespace launcher {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is a UTF-16 code unit on Windows");

inline const wchar_t* AsWide(const Text& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

inline wchar_t* AsWide(Text& text) { return reinterpret_cast<wchar_t*>(text.data()); }

// `name` as the wide calls take it, ended by a zero; nothing when it holds
// one already, at which the system would read a shorter name than the one
// asked about.
inline std::optional<Text> ZeroEndedName(TextView name) {
    if (name.find(u'\0') != TextView::npos)
        return std::nullopt;
    return Text(name);
}

} // namespace launcher
