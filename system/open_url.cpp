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
    if (auto file = TOpenAddress::FileAsWritten(Text(url)))
        return std::move(*file);

    const std::size_t hash = url.find(u'#');
    const TextView cut = Part(url, 0, hash);
    const TextView anchor = Part(url, cut.size());
    const TResolvedPath resolved = AbsolutePath(cut);
    if (PathKind(resolved) != kNothingThere)
        // Escaped, so that a "%" or "#" in a name is read back as itself and
        // the first raw "#" is where the anchor begins.
        return TOpenAddress::File(EscapeFileAddressPath(resolved.Path()), anchor);
    Text address;
    address.reserve(5 + cut.size() + anchor.size());
    address.append(u"http:").append(cut).append(anchor);
    return TOpenAddress::Web(std::move(address));
}

int OpenURL(TextView url) { return CurrentSystemDriver().OpenURL(BuildOpenAddress(url)); }

} // namespace launcher
