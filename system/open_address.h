// An address for the desktop as BuildOpenAddress made it: its text, its
// kind and, for a file address, where its path and its anchor lie, so that
// no later code tests the scheme or looks for the anchor again.
#pragma once

#include "runtime/text.h"

#include <cstddef>
#include <optional>
#include <utility>

namespace launcher {

class TOpenAddress {
public:
    enum Kind {
        kWeb,  // "http:" or "https:" (any letter case), or "http:" + a name not found
        kFile, // "file:" (any letter case) + a path as written in a file address + an anchor
    };

    // A web address, `text` as it stands.
    static TOpenAddress Web(Text text) { return TOpenAddress(kWeb, std::move(text), 0, 0); }

    // "file:" + `path` (as written in a file address) + `anchor` ("#..." or
    // empty).
    static TOpenAddress File(TextView path, TextView anchor) {
        Text text;
        text.reserve(kSchemeLength + path.size() + anchor.size());
        text.append(u"file:").append(path).append(anchor);
        return TOpenAddress(kFile, std::move(text), kSchemeLength, kSchemeLength + path.size());
    }

    // `text` kept as it stands when it begins with "file:" in any letter
    // case, its anchor from its first "#"; nothing for any other text.
    static std::optional<TOpenAddress> FileAsWritten(Text text) {
        if (text.size() < kSchemeLength || LowerCase(Part(text, 0, kSchemeLength)) != u"file:")
            return std::nullopt;
        const std::size_t hash = text.find(u'#');
        const std::size_t anchorBegin = hash == Text::npos ? text.size() : hash;
        return TOpenAddress(kFile, std::move(text), kSchemeLength, anchorBegin);
    }

    Kind GetKind() const { return kind_; }
    bool IsFile() const { return kind_ == kFile; }

    // The whole address, as the desktop is to read it.
    const Text& Whole() const { return text_; }

    // A file address's path as written in it (escaped: a "%" starts an
    // escape), and its anchor from its "#" on; both empty for a web address.
    TextView Path() const { return Part(TextView(text_), pathBegin_, anchorBegin_ - pathBegin_); }
    TextView Anchor() const {
        return kind_ == kFile ? Part(TextView(text_), anchorBegin_) : TextView();
    }

    // Where the path begins and the anchor begins in Whole().
    std::size_t PathBegin() const { return pathBegin_; }
    std::size_t AnchorBegin() const { return anchorBegin_; }

private:
    static constexpr std::size_t kSchemeLength = 5; // "file:"

    TOpenAddress(Kind kind, Text text, std::size_t pathBegin, std::size_t anchorBegin)
        : kind_(kind), text_(std::move(text)), pathBegin_(pathBegin), anchorBegin_(anchorBegin) {}

    Kind kind_;
    Text text_;
    std::size_t pathBegin_;
    std::size_t anchorBegin_;
};

} // namespace launcher
