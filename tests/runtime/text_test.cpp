/*
 * Pins the edge cases of the text helpers on literal inputs: positions outside the text, searches
 * that miss, overlapping matches, and the conversion between UTF-16 text and bytes, where a byte
 * and its unit share the same number.
 */
#include "runtime/text.h"
#include "support/text_io.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(TextTest, SlicePadsOutsideTheTextWithSpaces) {
    EXPECT_EQ(Slice(u"http", 0, 5), u"http ");
    // The end is exclusive and positions may be negative: -2 and -1 give spaces, 0 and 1 give
    // "ab", and 2 gives the last space.
    EXPECT_EQ(Slice(u"ab", -2, 3), u"  ab ");
    EXPECT_EQ(Slice(u"abc", 1, 3), u"bc");
    EXPECT_EQ(Slice(u"abc", 2, 2), u"");
    EXPECT_EQ(Slice(u"abc", 3, 1), u"");
}

TEST(TextTest, FindTreatsANegativeStartAsZeroAndMissesWithMinusOne) {
    EXPECT_EQ(Find(u"a#b#c", u"#", -5), 1);
    EXPECT_EQ(Find(u"a#b#c", u"#", 2), 3);
    EXPECT_EQ(Find(u"a#b#c", u"#", 4), -1);
    EXPECT_EQ(Find(u"abc", u"x", 99), -1);
    EXPECT_EQ(FindLast(u"a/b/c", u"/"), 3);
    EXPECT_EQ(FindLast(u"abc", u"/"), -1);
}

TEST(TextTest, ReplaceAllGoesLeftToRightWithoutOverlap) {
    // The match at 0 uses up two units and leaves a single "a"; working from the right would give
    // "ab".
    EXPECT_EQ(ReplaceAll(u"aaa", u"aa", u"b"), u"ba");
    EXPECT_EQ(ReplaceAll(u"a\\b\\\\c", u"\\", u"/"), u"a/b//c");
    EXPECT_EQ(ReplaceAll(u"abc", u"", u"x"), u"abc");
}

TEST(TextTest, LowerCaseChangesOnlyAsciiLetters) {
    // "@" and "[" stand directly before "A" and after "Z", so a range one too wide would show
    // here.
    EXPECT_EQ(LowerCase(u"HtTp:\u00C9Z@["), u"http:\u00C9z@[");
}

TEST(TextTest, BytesRoundTripForUnitsOneTo255) {
    std::string all;
    for (int byte = 1; byte <= 255; ++byte)
        all.push_back(static_cast<char>(byte));
    const Text text = FromBytes(all);
    ASSERT_EQ(text.size(), 255u);
    EXPECT_EQ(text[254], u'\u00FF');
    EXPECT_EQ(ToBytes(text), all);
}

TEST(TextTest, BytesAreRefusedForZeroOrUnitsAbove255) {
    // U+012E would become "." as a low byte; a zero would cut the string.
    EXPECT_EQ(ToBytes(u"a\u012Eb"), std::nullopt);
    EXPECT_EQ(ToBytes(Text(u"a\0b", 3)), std::nullopt);
    EXPECT_EQ(FindUnitOutsideBytes(u"ab\u0100"), 2);
    EXPECT_EQ(FindUnitOutsideBytes(u"ab\u00FF"), -1);
    EXPECT_EQ(ToDisplayBytes(u"a\u012Eb"), "a?b");
}

} // namespace
} // namespace launcher
