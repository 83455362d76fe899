#include "system/file_url.h"

namespace launcher {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The ASCII a file address must not hold raw: read back, it would be
// decoded, end the path, or be refused.
bool NeedsEscapeInFileAddress(char16_t unit) {
    if (unit < 0x20 || unit == 0x7F)
        return true;
    return unit < 0x80 && TextView(u" \"#%&<>?[\\]^`{|}").find(unit) != TextView::npos;
}

} // namespace

Text EscapeFileAddressPath(TextView path) {
    Text escaped;
    escaped.reserve(path.size());
    for (const char16_t unit : path) {
        if (NeedsEscapeInFileAddress(unit)) {
            escaped.push_back(u'%');
            // A unit that needs escaping is below 0x80, so two digits suffice: a space, 0x20,
            // gives "%20".
            escaped.push_back(static_cast<char16_t>(kHex[unit >> 4]));
            escaped.push_back(static_cast<char16_t>(kHex[unit & 0xF]));
        } else {
            escaped.push_back(unit);
        }
    }
    return escaped;
}

} // namespace launcher
