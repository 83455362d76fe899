// The POSIX system driver: hands addresses to the desktop's openers.
#include "system/system_driver.h"

#include "filesystem/file_kind.h"
#include "filesystem/working_dir.h"
#include "system/file_url.h"
#include "system/opener_chain_posix.h"

#include <optional>
#include <string>
#include <string_view>

namespace launcher {
namespace {

class TPosixSystemDriver final : public TSystemDriver {
public:
    int OpenURL(const TOpenAddress& address) override {
        const auto bytes = AddressBytesOrFail(address.Whole());
        if (!bytes)
            return 0;
        const THandOffResult result = address.IsFile()
                                          ? HandOffToOpeners(ForOpener(address, *bytes))
                                          : HandOffToOpeners({*bytes, false});
        return result.handedOff ? Succeed() : Fail(FromBytes(result.reasons));
    }

private:
    // The address as bytes for the 8-bit hand-off; nothing, after failing
    // with the reason, when it holds a unit that is zero or above 255 (the
    // desktop would get another address than the one built).
    std::optional<std::string> AddressBytesOrFail(const Text& url) {
        if (const long long bad = FindUnitOutsideBytes(url); bad >= 0) {
            Fail(FromBytes("the address holds the character U+" +
                           HexUnit(url[static_cast<std::size_t>(bad)]) + " at position " +
                           std::to_string(bad) + ", which cannot be passed on as a byte"));
            return std::nullopt;
        }
        return ToBytes(url);
    }

    // At least four hexadecimal digits, as in "U+00E9".
    static std::string HexUnit(char16_t unit) {
        constexpr char kHex[] = "0123456789ABCDEF";
        std::string digits;
        for (int shift = 12; shift >= 0; shift -= 4)
            digits.push_back(kHex[(unit >> shift) & 0xF]);
        return digits;
    }

    // Openers only recognise file URLs of the "file://" form; a file address
    // with a plain path is rewritten into one, a relative path made absolute
    // against the working directory first. `bytes` is the address as bytes,
    // one per unit, so that the address's positions hold in it too.
    static TOpenerAddress ForOpener(const TOpenAddress& address, const std::string& bytes) {
        const std::string_view whole = bytes;
        const std::string_view path =
            whole.substr(address.PathBegin(), address.AnchorBegin() - address.PathBegin());
        const std::string_view anchor = whole.substr(address.AnchorBegin());
        if (path.starts_with("//"))
            return {bytes, PathHoldsABackslash(path)};
        if (path.starts_with('/'))
            return {FileUrlFromPath(path, anchor), PathHoldsABackslash(path)};
        // The working directory is a path, not address text: escaped, so
        // that a "%" or "#" in its names stays part of them.
        const auto absolute =
            ToBytes(AbsolutePath(EscapeFileAddressPath(WorkingDir()) + u"/" + FromBytes(path)));
        if (!absolute)
            return {FileUrlFromPath(path, anchor), PathHoldsABackslash(path)};
        return {FileUrlFromPath(*absolute, anchor), PathHoldsABackslash(*absolute)};
    }
};

} // namespace

std::unique_ptr<TSystemDriver> CreatePlatformSystemDriver() {
    return std::make_unique<TPosixSystemDriver>();
}

} // namespace launcher
