#include "system/file_url.h"

#include <algorithm>

namespace launcher {
namespace {

bool IsUnreservedOrSlash(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
           byte == '~' || byte == '/';
}

} // namespace

std::size_t FileAddressPathLength(std::string_view rest,
                                  const std::function<bool(std::string_view)>& namesSomething) {
    for (std::size_t end = rest.size(); end != std::string_view::npos;) {
        if (namesSomething(rest.substr(0, end)))
            return end;
        end = end == 0 ? std::string_view::npos : rest.rfind('#', end - 1);
    }
    return std::min(rest.find('#'), rest.size());
}

std::string FileUrlFromFileAddress(std::string_view address, std::size_t pathLength) {
    constexpr std::string_view kScheme = "file:";
    const std::string_view rest = address.substr(kScheme.size());
    if (rest.starts_with("//"))
        return std::string(address);

    const std::string_view path = rest.substr(0, pathLength);
    const std::string_view anchor = rest.substr(path.size());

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
