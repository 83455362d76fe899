// The POSIX system driver: hands addresses to the desktop's openers.
#include "system/system_driver.h"

#include "filesystem/file_kind.h"
#include "filesystem/working_dir.h"
#include "system/file_url.h"
#include "system/opener_chain_posix.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace launcher {
namespace {

class TPosixSystemDriver final : public TSystemDriver {
public:
    int OpenURL(const Text& url) override {
        const auto bytes = AddressBytesOrFail(url);
        if (!bytes)
            return 0;
        const THandOffResult result = HandOffToOpeners(ForOpener(url, *bytes));
        return result.handedOff ? Succeed() : Fail(FromBytes(result.reasons));
    }

private:
    // The address as bytes for the 8-bit hand-off; nothing, after failing
    // with the reason, when it holds a unit that is zero or above 255 (the
    // desktop would get another address than the one built).
    std::optional<std::string> AddressBytesOrFail(const Text& url) {
        if (const long long bad = FindUnitOutsideBytes(url); bad >= 0) {
            char buffer[160];
            std::snprintf(buffer, sizeof buffer,
                          "the address holds the character U+%04X at position %lld, which cannot "
                          "be passed on as a byte",
                          static_cast<unsigned>(url[static_cast<std::size_t>(bad)]), bad);
            Fail(FromBytes(buffer));
            return std::nullopt;
        }
        return ToBytes(url);
    }

    // Openers only recognise file URLs of the "file://" form; a "file:"
    // address with a plain path is rewritten into one, a relative path made
    // absolute against the working directory first. The anchor begins at the
    // first "#": a "#" in a name arrives as "%23".
    // `bytes` is `url` as bytes.
    static std::string ForOpener(const Text& url, const std::string& bytes) {
        if (LowerCase(Slice(url, 0, 5)) != u"file:")
            return bytes;
        const std::string_view rest = std::string_view(bytes).substr(5);
        if (rest.starts_with('/'))
            return FileUrlFromFileAddress(bytes);
        // The working directory is a path, not address text: escaped, so
        // that a "%" or "#" in its names stays part of them.
        const std::size_t pathLength = FileAddressPathLength(rest);
        const Text relative = FromBytes(rest.substr(0, pathLength));
        const auto absolute =
            ToBytes(AbsolutePath(EscapeFileAddressPath(WorkingDir()) + u"/" + relative));
        if (!absolute)
            return FileUrlFromFileAddress(bytes);
        return FileUrlFromFileAddress("file:" + *absolute + std::string(rest.substr(pathLength)));
    }
};

} // namespace

std::unique_ptr<TSystemDriver> CreatePlatformSystemDriver() {
    return std::make_unique<TPosixSystemDriver>();
}

} // namespace launcher
