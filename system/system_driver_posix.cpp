// The POSIX system driver: hands addresses to the desktop's openers.
#include "system/system_driver.h"

#include "filesystem/working_dir.h"
#include "system/file_url.h"
#include "system/opener_chain_posix.h"

#include <string>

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
    // absolute first.
    // `bytes` is `url` as bytes.
    static std::string ForOpener(const Text& url, const std::string& bytes) {
        if (LowerCase(Slice(url, 0, 5)) != u"file:")
            return bytes;
        TextView rest = TextView(url).substr(5);
        if (rest.starts_with(u"/"))
            return FileUrlFromFileAddress(bytes);
        const auto hash = rest.find(u'#');
        Text absolute = u"file:" + AbsolutePath(rest.substr(0, hash));
        if (hash != TextView::npos)
            absolute.append(rest.substr(hash));
        return FileUrlFromFileAddress(ToBytes(absolute).value_or(bytes));
    }
};

} // namespace

std::unique_ptr<TSystemDriver> CreatePlatformSystemDriver() {
    return std::make_unique<TPosixSystemDriver>();
}

} // namespace launcher
