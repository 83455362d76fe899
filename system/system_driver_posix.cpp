// The POSIX system driver: hands addresses to the desktop's openers.
#include "system/system_driver.h"

#include "filesystem/working_dir.h"
#include "system/file_url.h"
#include "system/opener_address_posix.h"
#include "system/opener_chain_posix.h"

#include <optional>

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
    std::optional<Bytes> AddressBytesOrFail(const Text& url) {
        if (const long long bad = FindUnitOutsideBytes(url); bad >= 0) {
            Bytes reason = "the address holds the character U+";
            AppendHexUnit(reason, url[static_cast<std::size_t>(bad)]);
            reason += " at position ";
            AppendDecimal(reason, bad);
            reason += ", which cannot be passed on as a byte";
            Fail(FromBytes(reason));
            return std::nullopt;
        }
        return ToBytes(url);
    }

    // At least four hexadecimal digits, as in "U+00E9".
    static void AppendHexUnit(Bytes& bytes, char16_t unit) {
        constexpr char kHex[] = "0123456789ABCDEF";
        for (int shift = 12; shift >= 0; shift -= 4)
            bytes.push_back(kHex[(unit >> shift) & 0xF]);
    }

    // Openers only recognise file URLs of the "file://" form; a file address
    // with a plain path is rewritten into one, a relative path made absolute
    // against the working directory first. `bytes` is the address as bytes,
    // one per unit, so that the address's positions hold in it too.
    static TOpenerAddress ForOpener(const TOpenAddress& address, const Bytes& bytes) {
        const BytesView whole = bytes;
        const BytesView path =
            Part(whole, address.PathBegin(), address.AnchorBegin() - address.PathBegin());
        const BytesView anchor = Part(whole, address.AnchorBegin());
        if (StartsWith(path, "//"))
            return {bytes, PathHoldsABackslash(path)};
        if (path.starts_with('/'))
            return {FileUrlFromPath(path, anchor), PathHoldsABackslash(path)};
        // The working directory is a path, not address text: escaped, so
        // that a "%" or "#" in its names stays part of them.
        const auto absolute = ToBytes(
            AbsolutePath(EscapeFileAddressPath(WorkingDir()) + u"/" + FromBytes(path)).Path());
        if (!absolute)
            return {FileUrlFromPath(path, anchor), PathHoldsABackslash(path)};
        return {FileUrlFromPath(*absolute, anchor), PathHoldsABackslash(*absolute)};
    }
};

TPosixSystemDriver gPlatformDriver;

} // namespace

TSystemDriver& PlatformSystemDriver() { return gPlatformDriver; }

} // namespace launcher
