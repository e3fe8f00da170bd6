/*
 * Tests the encoding lists: the fixed bitrate and optimize texts, the codecs, sample rates and
 * channels offered for a bitrate position and the earlier choices, the row and group numbers for
 * rate and codec texts, how RefillSelection keeps a previous choice, and how DeriveSelectionTexts
 * turns stored positions into texts. BitratePos lets cases be written by bitrate text. Refill
 * chains the offer and refill calls in the order each list depends on the choices before it.
 */
#include "settings/encoding_lists.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <utility>

namespace vantrel {

// Defined in the same namespace as SelectionTexts so googletest finds it by argument lookup and
// prints failing values readably.
void PrintTo(const SelectionTexts& t, std::ostream* os) {
  *os << t.bitrate << " | " << t.codec << " | " << t.sampleRate << " | " << t.channel << " | " << t.optimize;
}

namespace {

using Texts = std::vector<std::string>;

// Returns the index in BitrateTexts, or records a failure and returns -1 when the text is missing.
int BitratePos(const std::string& text) {
  const auto& list = BitrateTexts();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == text) return static_cast<int>(i);
  }
  ADD_FAILURE() << "no bitrate " << text;
  return -1;
}

TEST(EncodingListsTest, FixedLists) {
  // The position of each text is its index here: 0 is 320 kbps, 11 is 48 kbps, 13 is 32 kbps and
  // 18 is 12 kbps, which the derive cases below rely on.
  const Texts bitrates = {"320 kbps", "256 kbps", "224 kbps", "192 kbps", "160 kbps", "128 kbps", "112 kbps",
                          "96 kbps",  "80 kbps",  "64 kbps",  "56 kbps",  "48 kbps",  "40 kbps",  "32 kbps",
                          "28 kbps",  "24 kbps",  "20 kbps",  "16 kbps",  "12 kbps",  "10 kbps",  "8 kbps"};
  EXPECT_EQ(BitrateTexts(), bitrates);
  EXPECT_EQ(OptimizeTexts(), (Texts{"Default", "Voice"}));
}

struct OfferCase {
  std::string bitrate;
  Texts codecs;
  std::string codec;
  Texts rates;
  std::string rate;
  Texts channels;
};

TEST(EncodingListsTest, OfferedListsFollowTheTable) {
  // Each case checks the codecs for the bitrate, the rates for that codec, and the channels for
  // that codec and rate. The lists differ by rate as well: at 56 kbps AAC with 24 kHz offers
  // Stereo and Mono.
  const std::vector<OfferCase> cases = {
      {"320 kbps", {"AAC"}, "AAC", {"48 kHz", "44.1 kHz", "32 kHz"}, "44.1 kHz", {"Stereo"}},
      {"192 kbps", {"AAC"}, "AAC", {"48 kHz", "44.1 kHz", "32 kHz"}, "32 kHz", {"Stereo"}},
      {"160 kbps", {"AAC"}, "AAC", {"48 kHz", "44.1 kHz", "32 kHz"}, "48 kHz", {"Stereo", "Mono"}},
      {"128 kbps", {"aacPlus", "AAC"}, "aacPlus", {"48 kHz", "44.1 kHz", "32 kHz"}, "48 kHz", {"Stereo"}},
      {"64 kbps", {"aacPlus", "AAC"}, "aacPlus", {"48 kHz", "44.1 kHz", "32 kHz"}, "32 kHz", {"Stereo", "Mono"}},
      {"56 kbps", {"aacPlus", "AAC"}, "AAC", {"48 kHz", "44.1 kHz", "32 kHz", "24 kHz"}, "24 kHz", {"Stereo", "Mono"}},
      {"48 kbps",
       {"aacPlus", "AAC"},
       "aacPlus",
       {"48 kHz", "44.1 kHz", "32 kHz"},
       "44.1 kHz",
       {"Stereo v2", "Stereo", "Mono"}},
      {"40 kbps", {"aacPlus", "AAC"}, "AAC", {"48 kHz", "44.1 kHz", "32 kHz", "24 kHz"}, "44.1 kHz", {"Mono"}},
      {"32 kbps", {"aacPlus", "AAC"}, "AAC", {"48 kHz", "44.1 kHz", "32 kHz", "24 kHz"}, "32 kHz", {"Mono"}},
      {"28 kbps", {"aacPlus", "AAC"}, "AAC", {"32 kHz", "24 kHz"}, "24 kHz", {"Stereo", "Mono"}},
      {"20 kbps", {"aacPlus", "AAC"}, "aacPlus", {"48 kHz", "44.1 kHz", "32 kHz"}, "48 kHz", {"Stereo v2", "Mono"}},
      {"16 kbps", {"aacPlus", "AAC"}, "AAC", {"24 kHz"}, "24 kHz", {"Mono"}},
      {"12 kbps", {"aacPlus"}, "aacPlus", {"32 kHz", "24 kHz"}, "24 kHz", {"Mono"}},
      {"8 kbps", {"aacPlus"}, "aacPlus", {"32 kHz", "24 kHz"}, "32 kHz", {"Mono"}},
      // Any other codec text: the third group, the same at every bitrate.
      {"8 kbps", {"aacPlus"}, "", {"48 kHz", "44.1 kHz", "32 kHz"}, "48 kHz", {"Stereo", "Mono"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bitrate + " " + c.codec + " " + c.rate);
    const int pos = BitratePos(c.bitrate);
    EXPECT_EQ(OfferedCodecs(pos), c.codecs);
    EXPECT_EQ(OfferedRates(pos, c.codec), c.rates);
    EXPECT_EQ(OfferedChannels(pos, c.codec, c.rate), c.channels);
  }
}

TEST(EncodingListsTest, NinetySixKilohertzIsNeverOffered) {
  // Every bitrate position is checked with both known codecs, an empty one and an unknown one. 96
  // kHz has a row in SampleRateRow but never appears in an offer, and asking for its channels
  // gives an empty list.
  for (int pos = 0; pos < kBitrateCount; ++pos) {
    for (const std::string codec : {"aacPlus", "AAC", "", "mp3"}) {
      for (const auto& rate : OfferedRates(pos, codec)) EXPECT_NE(rate, "96 kHz");
      EXPECT_TRUE(OfferedChannels(pos, codec, "96 kHz").empty());
    }
  }
}

TEST(EncodingListsTest, SampleRateRowAndCodecGroup) {
  // Unknown or empty rate texts fall to row 0, the same row as 96 kHz. CodecGroup is
  // case-sensitive, so "aac" lands in group 2 with the empty text.
  const std::vector<std::pair<std::string, int>> rows = {{"96 kHz", 0}, {"48 kHz", 1}, {"44.1 kHz", 2}, {"32 kHz", 3},
                                                         {"24 kHz", 4}, {"", 0},       {"22.05 kHz", 0}};
  for (const auto& [text, row] : rows) EXPECT_EQ(SampleRateRow(text), row) << text;
  EXPECT_EQ(CodecGroup("aacPlus"), 0);
  EXPECT_EQ(CodecGroup("AAC"), 1);
  EXPECT_EQ(CodecGroup("aac"), 2);
  EXPECT_EQ(CodecGroup(""), 2);
}

// Refill in the order codec, sample rate, channel, each keeping its text only
// on an exact match.
struct Selection {
  std::string codec, rate, channel;
  bool operator==(const Selection&) const = default;
};
Selection Refill(int bitratePos, const Selection& before) {
  Selection after;
  const auto codecs = OfferedCodecs(bitratePos);
  // The refilled codec, not the earlier one, picks the rate list, so a codec change can change the
  // rates before the rate is refilled.
  after.codec = EntryText(codecs, RefillSelection(codecs, before.codec));
  const auto rates = OfferedRates(bitratePos, after.codec);
  after.rate = EntryText(rates, RefillSelection(rates, before.rate));
  const auto channels = OfferedChannels(bitratePos, after.codec, after.rate);
  after.channel = EntryText(channels, RefillSelection(channels, before.channel));
  return after;
}

TEST(EncodingListsTest, RefillKeepsExactMatchesOnly) {
  // 32 -> 48 kbps keeps AAC, 24 kHz, Stereo: all still offered.
  EXPECT_EQ(Refill(BitratePos("48 kbps"), {"AAC", "24 kHz", "Stereo"}), (Selection{"AAC", "24 kHz", "Stereo"}));
  // aacPlus -> AAC at 32 kbps, 48 kHz: the rate stays, channels become Mono.
  EXPECT_EQ(Refill(BitratePos("32 kbps"), {"AAC", "48 kHz", "Stereo"}), (Selection{"AAC", "48 kHz", "Mono"}));
  // 320 kbps has no aacPlus: first entry everywhere that does not match.
  EXPECT_EQ(Refill(BitratePos("320 kbps"), {"aacPlus", "24 kHz", "Mono"}), (Selection{"AAC", "48 kHz", "Stereo"}));
  // "Stereo" must not match "Stereo v2", nor "AAC" "aacPlus".
  EXPECT_EQ(RefillSelection({"Stereo v2", "Mono"}, "Stereo"), 0);
  // The match must be exact and anywhere in the list: "Stereo" is found at index 2 past "Stereo
  // v2". Without a match the result is 0, the first entry.
  EXPECT_EQ(RefillSelection({"Mono", "Stereo v2", "Stereo"}, "Stereo"), 2);
  EXPECT_EQ(RefillSelection({"aacPlus"}, "AAC"), 0);
  // An empty list gives -1 because there is no first entry to fall back to.
  EXPECT_EQ(RefillSelection({}, "AAC"), -1);
}

struct DeriveCase {
  int bitrate, encoder, sampleRate, channel, optimize;
  SelectionTexts texts;
};

TEST(EncodingListsTest, DeriveSelectionTextsFromStoredPositions) {
  // Positions index the offered lists, not the fixed ones. At 320 kbps (0) encoder 0 gives AAC,
  // since only AAC is offered, and rate 2 gives 32 kHz from {48, 44.1, 32}. At 12 kbps (18) rate 1
  // gives 24 kHz from {32, 24}. At 48 kbps (11) channel 5 is past the end and falls back to
  // "Stereo v2".
  const std::vector<DeriveCase> cases = {
      // Defaults of an empty store.
      {13, 0, 1, 1, 0, {"32 kbps", "aacPlus", "44.1 kHz", "Stereo", "Default"}},
      {13, 1, 3, 1, 1, {"32 kbps", "AAC", "24 kHz", "Mono", "Voice"}},
      {0, 0, 2, 0, 0, {"320 kbps", "AAC", "32 kHz", "Stereo", "Default"}},
      {18, 0, 1, 0, 0, {"12 kbps", "aacPlus", "24 kHz", "Mono", "Default"}},
      // Positions past the end (or negative) select the first entry.
      {21, 5, 9, 7, 2, {"320 kbps", "AAC", "48 kHz", "Stereo", "Default"}},
      {-1, -1, -1, -1, -1, {"320 kbps", "AAC", "48 kHz", "Stereo", "Default"}},
      {11, 0, 0, 5, 1, {"48 kbps", "aacPlus", "48 kHz", "Stereo v2", "Voice"}},
  };
  for (const auto& c : cases) {
    LiveSettings s;
    s.bitrate = c.bitrate;
    s.encoder = c.encoder;
    s.sampleRate = c.sampleRate;
    s.channel = c.channel;
    s.optimize = c.optimize;
    // std::as_const selects the const overload, which returns the texts. The non-const call in the
    // next test writes them into the settings instead.
    EXPECT_EQ(DeriveSelectionTexts(std::as_const(s)), c.texts) << c.bitrate << "/" << c.encoder;
  }
}

TEST(EncodingListsTest, DeriveWritesTheLiveSettings) {
  // A default LiveSettings derives the same texts as the first derive case.
  LiveSettings s;
  DeriveSelectionTexts(s);
  EXPECT_EQ(s.bitrateText, u"32 kbps");
  EXPECT_EQ(s.codecText, u"aacPlus");
  EXPECT_EQ(s.sampleRateText, u"44.1 kHz");
  EXPECT_EQ(s.channelText, u"Stereo");
  EXPECT_EQ(s.optimizeText, u"Default");
}

}  // namespace
}  // namespace vantrel
