#include "system/file_url.h"

namespace launcher {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsUnreservedOrSlash(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
           byte == '~' || byte == '/';
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The ASCII a file address must not hold raw: read back, it would be
// decoded, end the path, or be refused.
bool NeedsEscapeInFileAddress(char16_t unit) {
    if (unit < 0x20 || unit == 0x7F)
        return true;
    return unit < 0x80 &&
           std::u16string_view(u" \"#%&<>?[\\]^`{|}").find(unit) != std::u16string_view::npos;
}

} // namespace

Text EscapeFileAddressPath(TextView path) {
    Text escaped;
    escaped.reserve(path.size());
    for (const char16_t unit : path) {
        if (NeedsEscapeInFileAddress(unit)) {
            escaped.push_back(u'%');
            escaped.push_back(static_cast<char16_t>(kHex[unit >> 4]));
            escaped.push_back(static_cast<char16_t>(kHex[unit & 0xF]));
        } else {
            escaped.push_back(unit);
        }
    }
    return escaped;
}

std::string FileUrlFromPath(std::string_view path, std::string_view anchor) {
    std::string url = "file://";
    url.reserve(url.size() + path.size() * 3 + anchor.size() + 1);
    if (!path.starts_with('/'))
        url.push_back('/');
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto byte = static_cast<unsigned char>(path[i]);
        if (IsUnreservedOrSlash(byte)) {
            url.push_back(path[i]);
        } else if (byte == '%' && i + 2 < path.size() && IsHexDigit(path[i + 1]) &&
                   IsHexDigit(path[i + 2])) {
            // Already an escape: encoding it again would name another file.
            url.append(path.substr(i, 3));
            i += 2;
        } else {
            url.push_back('%');
            url.push_back(kHex[byte >> 4]);
            url.push_back(kHex[byte & 0xF]);
        }
    }
    url.append(anchor);
    return url;
}

} // namespace launcher
