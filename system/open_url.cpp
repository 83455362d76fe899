#include "system/open_url.h"

#include "filesystem/file_kind.h"
#include "filesystem/working_dir.h"
#include "system/file_url.h"
#include "system/system_driver.h"

namespace launcher {

TOpenAddress BuildOpenAddress(TextView url) {
    // Padded to six units, so that a shorter text is never taken for one.
    const Text scheme = LowerCase(Slice(url, 0, 6));
    if (StartsWith(scheme, u"http:") || scheme == u"https:")
        return TOpenAddress::Web(Text(url));

    const long long hash = Find(url, u"#");
    const std::size_t cutEnd = hash < 0 ? url.size() : static_cast<std::size_t>(hash);
    if (StartsWith(scheme, u"file:"))
        return TOpenAddress::File(Text(url), cutEnd);

    const TextView cut = url.substr(0, cutEnd);
    const TextView anchor = url.substr(cutEnd);
    const Text resolved = AbsolutePath(cut);
    Text address;
    if (ResolvedPathKind(resolved) != kNothingThere) {
        // Escaped, so that a "%" or "#" in a name is read back as itself and
        // the first raw "#" is where the anchor begins.
        const Text path = EscapeFileAddressPath(resolved);
        address.reserve(5 + path.size() + anchor.size());
        address.append(u"file:").append(path).append(anchor);
        return TOpenAddress::File(std::move(address), 5 + path.size());
    }
    address.reserve(5 + cut.size() + anchor.size());
    address.append(u"http:").append(cut).append(anchor);
    return TOpenAddress::Web(std::move(address));
}

int OpenURL(TextView url) { return CurrentSystemDriver().OpenURL(BuildOpenAddress(url)); }

} // namespace launcher
