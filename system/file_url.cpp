#include "system/file_url.h"

namespace launcher {
namespace {

bool IsUnreservedOrSlash(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
           byte == '~' || byte == '/';
}

} // namespace

std::string FileUrlFromFileAddress(std::string_view address) {
    constexpr std::string_view kScheme = "file:";
    const std::string_view rest = address.substr(kScheme.size());
    if (rest.starts_with("//"))
        return std::string(address);

    const auto hash = rest.find('#');
    const std::string_view path = rest.substr(0, hash);
    const std::string_view anchor = hash == std::string_view::npos ? "" : rest.substr(hash);

    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "file://";
    url.reserve(url.size() + path.size() * 3 + anchor.size() + 1);
    if (!path.starts_with('/'))
        url.push_back('/');
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsUnreservedOrSlash(byte)) {
            url.push_back(c);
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
