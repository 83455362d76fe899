#include "launcher/application_path.h"

#include "runtime/wide_text_win32.h"

#include <utility>
#include <windows.h>

namespace launcher {
namespace {

bool IsLetter(char16_t unit) {
    return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

// The name without a "\\?\" start that only lifts the length limit, which
// the path code would take for a share named "?". A drive or a share stays
// the same place without it; any other form (a volume name) has no plainer
// spelling and is left as it is.
Text WithoutLongPathStart(Text name) {
    constexpr TextView kStart = u"\\\\?\\";
    if (!StartsWith(name, kStart))
        return name;
    const TextView rest = Part(TextView(name), kStart.size());
    if (rest.size() >= 3 && IsLetter(rest[0]) && rest[1] == u':' && rest[2] == u'\\')
        return Text(rest);
    if (rest.size() >= 4 && LowerCase(Part(rest, 0, 4)) == u"unc\\")
        return u"\\\\" + Text(Part(rest, 4));
    return name;
}

} // namespace

Text ReadSystemApplicationFile() {
    Text buffer(256, u'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, AsWide(buffer), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return Text();
        // A name that fills the buffer has been cut (and, before Vista, left
        // without its zero): read again into a larger one.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        // Windows paths end at 32767 characters: a larger need is no path.
        if (buffer.size() > 32767)
            return Text();
        buffer.assign(buffer.size() * 2, u'\0');
    }
}

Text ApplicationFileFromSystemName(Text name) {
    return ReplaceAll(WithoutLongPathStart(std::move(name)), u"\\", u"/");
}

} // namespace launcher
