#include "system/opener_address_posix.h"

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

} // namespace

// xdg-open reads a file URL's path back through its shell's echo, which
// turns "\n", "\t", "\c", "\\" and the like into other bytes: it could open
// another file than the one meant.
bool PathHoldsABackslash(BytesView path) {
    if (path.find('\\') != BytesView::npos)
        return true;
    for (std::size_t at = path.find('%'); at != BytesView::npos; at = path.find('%', at + 1))
        if (at + 2 < path.size() && path[at + 1] == '5' &&
            (path[at + 2] == 'c' || path[at + 2] == 'C'))
            return true;
    return false;
}

Bytes FileUrlFromPath(BytesView path, BytesView anchor) {
    Bytes url = "file://";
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
            url.append(Part(path, i, 3));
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
