/*
 * Checks the text conversions. UTF-16 and UTF-8 must turn into each other without loss on valid
 * text. Malformed input in either direction must become U+FFFD instead of failing. Two byte-wise
 * conversions narrow or widen text without decoding it.
 */
#include "settings/text_convert.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(TextConvertTest, Utf16AndUtf8RoundTrip) {
  // Each pair is checked in both directions. The last pair holds an embedded zero, built with
  // explicit lengths, so the conversions must go by size and not stop at the first zero.
  const std::vector<std::pair<std::u16string, std::string>> cases = {
      {u"", ""},
      {u"abc", "abc"},
      {u"\u00e9", "\xC3\xA9"},
      {u"\u20ac", "\xE2\x82\xAC"},
      {u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},  // surrogate pair
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [wide, utf8] : cases) {
    EXPECT_EQ(Utf16ToUtf8(wide), utf8);
    EXPECT_EQ(Utf8ToUtf16(utf8), wide);
  }
}

TEST(TextConvertTest, MalformedInputBecomesReplacementCharacters) {
  const std::vector<std::pair<std::string, std::u16string>> utf8 = {
      {"\xC3", u"\ufffd"},  // cut sequence
      {"\xE2\x82"
       "A",
       u"\ufffd"
       "A"},                            // cut before a plain byte: the byte survives
      {"\xC0\x80", u"\ufffd"},          // overlong
      {"\xED\xA0\x80", u"\ufffd"},      // encoded surrogate
      {"\xF4\x90\x80\x80", u"\ufffd"},  // above U+10FFFF
      {"\xFF"
       "b",
       u"\ufffd"
       "b"},
  };
  for (const auto& [in, out] : utf8) EXPECT_EQ(Utf8ToUtf16(in), out);

  // A high surrogate with no low one after it becomes one replacement character, and the x after
  // it is still converted.
  const std::u16string loneHigh = {0xD800, u'x'};
  const std::u16string loneLow = {0xDC00};
  EXPECT_EQ(Utf16ToUtf8(loneHigh), "\xEF\xBF\xBDx");
  EXPECT_EQ(Utf16ToUtf8(loneLow), "\xEF\xBF\xBD");
}

TEST(TextConvertTest, NarrowAndLatin1) {
  // Only the low byte of each unit is kept: 0x00E9 gives 0xE9 and 0x20AC gives 0xAC.
  EXPECT_EQ(NarrowLowByte(u"A\u00e9\u20ac"), "A\xE9\xAC");
  EXPECT_EQ(Latin1ToUtf16("A\xE9\xFF"), u"A\u00e9\u00ff");
}

}  // namespace
}  // namespace vantrel
