#include "core/title_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(TitleText, InvalidUtf8IsRepairedNotCut) {
  struct Case {
    std::string in, out;
  };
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
  for (int i = 0; i < 400; ++i) text += euro;  // 1200 bytes
  const std::string bounded = BoundUtf8(text, kMaxSentTitleBytes);
  EXPECT_EQ(bounded.size(), 999u);  // 333 whole characters
  EXPECT_EQ(RepairUtf8(bounded), bounded);
  EXPECT_EQ(BoundUtf8("abc", 3), "abc");
  EXPECT_EQ(BoundUtf8("ab\xC3\xA9", 3), "ab");

  bool repaired = true;
  bool cut = false;
  EXPECT_EQ(PrepareTitle(std::string(100 * 1024, 'x'), &repaired, &cut).size(), kMaxSentTitleBytes);
  EXPECT_FALSE(repaired);
  EXPECT_TRUE(cut);
  EXPECT_EQ(PrepareTitle("ok\xFF", &repaired, &cut), std::string("ok") + kFffd);
  EXPECT_TRUE(repaired);
  EXPECT_FALSE(cut);
}

}  // namespace
}  // namespace vantrel
