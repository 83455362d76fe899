// The POSIX system driver: hands addresses to the desktop's openers.
#include "system/system_driver.h"

#include "filesystem/file_kind.h"
#include "filesystem/working_dir.h"
#include "system/file_url.h"
#include "system/opener_chain_posix.h"

#include <climits>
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
    // Openers only recognise file URLs of the "file://" form; a "file:"
    // address with a plain path is rewritten into one, relative paths made
    // absolute first. A folder's name may hold a "#", so the path is the
    // longest part before a "#" (or the whole text) that names something on
    // disk, and the anchor only what follows it.
    // `bytes` is `url` as bytes.
    static std::string ForOpener(const Text& url, const std::string& bytes) {
        if (LowerCase(Slice(url, 0, 5)) != u"file:")
            return bytes;
        const std::string_view rest = std::string_view(bytes).substr(5);
        if (rest.starts_with("//"))
            return bytes;
        const bool relative = !rest.starts_with('/');
        // A part as long as PATH_MAX names nothing the system could find;
        // not asking keeps an address of many "#" from costing a lookup of
        // its whole length for each of them.
        const auto onDisk = [relative](std::string_view path) {
            if (path.size() >= PATH_MAX)
                return false;
            const Text text = FromBytes(path);
            return PathKind(relative ? AbsolutePath(text) : text) != kNothingThere;
        };
        const std::size_t pathLength = FileAddressPathLength(rest, onDisk);
        if (!relative)
            return FileUrlFromFileAddress(bytes, pathLength);
        const auto absolute = ToBytes(AbsolutePath(FromBytes(rest.substr(0, pathLength))));
        if (!absolute)
            return FileUrlFromFileAddress(bytes, pathLength);
        return FileUrlFromFileAddress("file:" + *absolute + std::string(rest.substr(pathLength)),
                                      absolute->size());
    }
};

} // namespace

std::unique_ptr<TSystemDriver> CreatePlatformSystemDriver() {
    return std::make_unique<TPosixSystemDriver>();
}

} // namespace launcher
