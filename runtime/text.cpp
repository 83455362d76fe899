#include "runtime/text.h"

namespace launcher {

Text Slice(TextView text, long long begin, long long end) {
    if (end <= begin)
        return Text();
    Text result;
    // The length depends on the bounds alone, not on the text: Slice(u"abc", -1, 2) gives u" ab".
    result.reserve(static_cast<std::size_t>(end - begin));
    const auto size = static_cast<long long>(text.size());
    for (long long i = begin; i < end; ++i)
        result.push_back(i >= 0 && i < size ? text[static_cast<std::size_t>(i)] : u' ');
    return result;
}

long long Find(TextView text, TextView what, long long start) {
    if (start < 0)
        start = 0;
    // A start equal to the size passes, so an empty `what` is found at the end.
    if (start > static_cast<long long>(text.size()))
        return -1;
    const auto at = text.find(what, static_cast<std::size_t>(start));
    return at == TextView::npos ? -1 : static_cast<long long>(at);
}

long long FindLast(TextView text, TextView what) {
    const auto at = text.rfind(what);
    return at == TextView::npos ? -1 : static_cast<long long>(at);
}

Text ReplaceAll(TextView text, TextView what, TextView with) {
    if (what.empty())
        return Text(text);
    Text result;
    result.reserve(text.size());
    std::size_t from = 0;
    for (auto at = text.find(what); at != TextView::npos; at = text.find(what, from)) {
        result.append(Part(text, from, at - from));
        result.append(with);
        from = at + what.size();
    }
    result.append(Part(text, from));
    return result;
}

Text LowerCase(TextView text) {
    Text result(text);
    for (auto& unit : result)
        if (unit >= u'A' && unit <= u'Z')
            unit = static_cast<char16_t>(unit - u'A' + u'a');
    return result;
}

long long FindUnitOutsideBytes(TextView text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == 0 || text[i] > 0xFF)
            return static_cast<long long>(i);
    return -1;
}

std::optional<Bytes> ToBytes(TextView text) {
    if (FindUnitOutsideBytes(text) >= 0)
        return std::nullopt;
    Bytes bytes(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes[i] = static_cast<char>(static_cast<unsigned char>(text[i]));
    return bytes;
}

Text FromBytes(BytesView bytes) {
    Text text(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        text[i] = static_cast<unsigned char>(bytes[i]);
    return text;
}

Bytes ToDisplayBytes(TextView text) {
    Bytes bytes(text.size(), '?');
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes[i] = DisplayByte(text[i]);
    return bytes;
}

Bytes& AppendDecimal(Bytes& bytes, long long value) {
    char digits[24];
    std::size_t count = 0;
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        bytes.push_back('-');
    while (count > 0)
        bytes.push_back(digits[--count]);
    return bytes;
}

} // namespace launcher
