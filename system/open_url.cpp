#include "system/open_url.h"

#include "filesystem/file_kind.h"
#include "filesystem/working_dir.h"
#include "system/file_url.h"
#include "system/system_driver.h"

namespace launcher {

Text BuildOpenAddress(TextView url) {
    // Padded to five units, so that a shorter text is never taken for one.
    const Text scheme = LowerCase(Slice(url, 0, 5));
    if (scheme == u"http:" || scheme == u"file:" || LowerCase(Slice(url, 0, 6)) == u"https:")
        return Text(url);

    TextView cut = url;
    TextView anchor;
    if (const long long hash = Find(url, u"#"); hash >= 0) {
        cut = url.substr(0, static_cast<std::size_t>(hash));
        anchor = url.substr(static_cast<std::size_t>(hash));
    }

    const Text resolved = AbsolutePath(cut);
    Text address;
    if (ResolvedPathKind(resolved) != kNothingThere) {
        // Escaped, so that a "%" or "#" in a name is read back as itself and
        // the first raw "#" is where the anchor begins.
        const Text path = EscapeFileAddressPath(resolved);
        address.reserve(5 + path.size() + anchor.size());
        address.append(u"file:").append(path);
    } else {
        address.reserve(5 + cut.size() + anchor.size());
        address.append(u"http:").append(cut);
    }
    address.append(anchor);
    return address;
}

int OpenURL(TextView url) { return CurrentSystemDriver().OpenURL(BuildOpenAddress(url)); }

} // namespace launcher
