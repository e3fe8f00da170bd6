/*
 * Tests the title-cleaning steps: RepairUtf8 replaces broken UTF-8, BoundUtf8 shortens text
 * without splitting a character, and ReplaceControls turns control characters into spaces.
 * PrepareTitle chains these steps. Through its optional out-flags it reports whether it repaired,
 * cut or replaced anything.
 */
#include "core/title_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

// The UTF-8 form of U+FFFD. In the cases below, a broken sequence or a run of stray bytes becomes
// one copy of it.
constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(TitleText, InvalidUtf8IsRepairedNotCut) {
  struct Case {
    std::string in, out;
  };
  // The last input is built with an explicit length so that its zero byte survives. Repair stops
  // the text at that byte. A truncated sequence at the very end is still replaced rather than
  // dropped.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"Caf\xC3\xA9 \xE2\x80\x93 \xC3\x9C", "Caf\xC3\xA9 \xE2\x80\x93 \xC3\x9C"},
      {"a\xFF"
       "b",
       std::string("a") + kFffd + "b"},
      {"a\x80\x80"
       "b",
       std::string("a") + kFffd + "b"},  // stray continuation bytes
      {"a\xE2\x82"
       "b",
       std::string("a") + kFffd + "b"},  // truncated sequence
      {"a\xC0\xAF"
       "b",
       std::string("a") + kFffd + "b"},  // overlong "/"
      {"a\xED\xA0\x80"
       "b",
       std::string("a") + kFffd + "b"},  // surrogate
      {"a\xF4\x90\x80\x80"
       "b",
       std::string("a") + kFffd + "b"},                  // past U+10FFFF
      {"\xF0\x9F\x8E\xB5 end", "\xF0\x9F\x8E\xB5 end"},  // four-byte character
      {"tail \xE2\x82", std::string("tail ") + kFffd},
      {std::string("zero\0after", 10), "zero"},
  };
  for (const auto& c : cases) EXPECT_EQ(RepairUtf8(c.in), c.out) << c.in;
}

TEST(TitleText, BoundsAtACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  std::string text;
  // 400 three-byte characters give 1200 bytes. The limit falls inside the 334th character, so that
  // character is left out whole and 333 × 3 = 999 bytes remain.
  for (int i = 0; i < 400; ++i) text += euro;  // 1200 bytes
  const std::string bounded = BoundUtf8(text, kMaxSentTitleBytes);
  EXPECT_EQ(bounded.size(), 999u);  // 333 whole characters
  // The cut output is still valid UTF-8, since repairing it changes nothing.
  EXPECT_EQ(RepairUtf8(bounded), bounded);
  EXPECT_EQ(BoundUtf8("abc", 3), "abc");
  // Four bytes bounded to three would split the two-byte é, so only "ab" is kept.
  EXPECT_EQ(BoundUtf8("ab\xC3\xA9", 3), "ab");

  // The flags start out opposite to the expected values, which shows that PrepareTitle writes them
  // on every call.
  bool repaired = true;
  bool cut = false;
  EXPECT_EQ(PrepareTitle(std::string(100 * 1024, 'x'), &repaired, &cut).size(), kMaxSentTitleBytes);
  EXPECT_FALSE(repaired);
  EXPECT_TRUE(cut);
  EXPECT_EQ(PrepareTitle("ok\xFF", &repaired, &cut), std::string("ok") + kFffd);
  EXPECT_TRUE(repaired);
  EXPECT_FALSE(cut);
}

TEST(TitleText, ControlCharactersBecomeSpaces) {
  struct Case {
    std::string in, out;
  };
  // CR and LF each become a space. The two-byte C1 codes also become one space each, while
  // printable characters above U+007F are kept.
  const std::vector<Case> cases = {
      {"Artist - Song\r\n[0:01] Connected", "Artist - Song  [0:01] Connected"},
      {"a\x1b[2Jb", "a [2Jb"},
      {"tab\there\x01\x1f\x7f", "tab here   "},
      {"c1 \xC2\x9B"
       "31m \xC2\x85",
       "c1  31m  "},                                                                 // CSI and NEL of the C1 range
      {"kept \xC2\xA0\xC2\xA9 \xE2\x80\xA8", "kept \xC2\xA0\xC2\xA9 \xE2\x80\xA8"},  // NBSP, (c), printable rest
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceControls(c.in), c.out) << c.in;

  bool repaired = true, cut = true, controls = false;
  // Repair first: a broken sequence next to a control is one replacement
  // character and one space, never a control that slipped through.
  EXPECT_EQ(PrepareTitle("x\xFF\ny", &repaired, &cut, &controls), std::string("x") + kFffd + " y");
  EXPECT_TRUE(repaired);
  EXPECT_FALSE(cut);
  EXPECT_TRUE(controls);
  // A clean title clears the controls flag left set by the call before.
  EXPECT_EQ(PrepareTitle("clean", &repaired, &cut, &controls), "clean");
  EXPECT_FALSE(controls);
}

}  // namespace
}  // namespace vantrel
