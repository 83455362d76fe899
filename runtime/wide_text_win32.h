// Text handed to Windows' wide calls as it stands: a wchar_t there is a
// UTF-16 code unit, as a char16_t is here, so the same units serve both
// without a copy.
#pragma once

#include "runtime/text.h"

namespace launcher {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is a UTF-16 code unit on Windows");

inline const wchar_t* AsWide(const Text& text) {
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

inline wchar_t* AsWide(Text& text) { return reinterpret_cast<wchar_t*>(text.data()); }

} // namespace launcher
