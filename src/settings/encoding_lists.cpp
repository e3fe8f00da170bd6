/*
 * Maps the stored list positions of the encoder settings to shown texts and encoder parameters
 * through a constant availability table, indexed by bitrate position, codec group and sample-rate
 * row, whose entries are bit masks of channel columns. The Offered* functions read that table to
 * build the dependent lists: codecs depend on the bitrate, rates on bitrate and codec, channels on
 * all three. DeriveSelectionTexts walks these lists by their texts, while ChosenEncoder walks the
 * same lists by table index. Both resolve an out-of-range position to the first entry, so they
 * land on the same entries.
 */
#include "settings/encoding_lists.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "settings/text_convert.hpp"

namespace vantrel {

namespace {

// Position i here is position i of BitrateTexts and of kRows, so all three must keep the same
// 21-entry order.
constexpr int kBitratesKbps[kBitrateCount] = {320, 256, 224, 192, 160, 128, 112, 96, 80, 64, 56,
                                              48,  40,  32,  28,  24,  20,  16,  12, 10, 8};
// SampleRateRow matches the atoi value of a rate text against these, so "44.1 kHz" gives 44 and
// row 2.
constexpr int kRowLeadingInteger[kSampleRateRowCount] = {96, 48, 44, 32, 24};
constexpr int kRowHz[kSampleRateRowCount] = {96000, 48000, 44100, 32000, 24000};
// By column: "Stereo v2", "Stereo", "Mono".
constexpr int kColumnChannels[kChannelColumnCount] = {2, 2, 1};
// The encoder's channel mode per column: 4 stereo v2, 2 stereo, 1 mono, as EncoderChoice
// documents.
constexpr int kColumnMode[kChannelColumnCount] = {4, 2, 1};

// Channel masks per sample-rate row (96, 48, 44.1, 32, 24 kHz).
constexpr unsigned V = 1;  // "Stereo v2"
// Bit k of a mask stands for channel column k, tested as 1u << column, so V, S and M must stay 1,
// 2 and 4 in column order.
constexpr unsigned S = 2;  // "Stereo"
constexpr unsigned M = 4;  // "Mono"
using RowMasks = std::array<unsigned, kSampleRateRowCount>;

constexpr RowMasks kNone = {0, 0, 0, 0, 0};
// Puts the mask only in the 48, 44.1 and 32 kHz rows; the 96 and 24 kHz rows offer nothing.
constexpr RowMasks k48To32(unsigned mask) { return {0, mask, mask, mask, 0}; }

struct BitrateRow {
  RowMasks aacPlus;
  RowMasks aac;
};

// Indexed by bitrate position; the third codec group is the same everywhere.
constexpr BitrateRow kRows[kBitrateCount] = {
    {kNone, k48To32(S)},                                // 320
    {kNone, k48To32(S)},                                // 256
    {kNone, k48To32(S)},                                // 224
    {kNone, k48To32(S)},                                // 192
    {kNone, k48To32(S | M)},                            // 160
    {k48To32(S), k48To32(S | M)},                       // 128
    {k48To32(S), k48To32(S | M)},                       // 112
    {k48To32(S), k48To32(S | M)},                       // 96
    {k48To32(S), k48To32(S | M)},                       // 80
    {k48To32(S | M), k48To32(S | M)},                   // 64
    {k48To32(S | M), {0, S | M, S | M, S | M, S | M}},  // 56
    {k48To32(V | S | M), {0, M, M, S | M, S | M}},      // 48
    {k48To32(V | S | M), {0, M, M, S | M, S | M}},      // 40
    {k48To32(V | S | M), {0, M, M, M, S | M}},          // 32
    {k48To32(V | S | M), {0, 0, 0, M, S | M}},          // 28
    {k48To32(V | S | M), {0, 0, 0, M, S | M}},          // 24
    {k48To32(V | M), {0, 0, 0, 0, M}},                  // 20
    {k48To32(M), {0, 0, 0, 0, M}},                      // 16
    {{0, 0, 0, M, M}, kNone},                           // 12
    {{0, 0, 0, M, M}, kNone},                           // 10
    {{0, 0, 0, M, M}, kNone},                           // 8
};
// Group 2 never appears in a codec list; it is reached only through an empty or unknown codec
// text, and then offers stereo and mono at 48 to 32 kHz for every bitrate.
constexpr RowMasks kOtherCodec = k48To32(S | M);

// Any bitrate, row or group outside the tables yields mask 0, which every caller reads as "nothing
// offered" instead of indexing past an array.
unsigned Mask(int bitrateIndex, int codecGroup, int row) {
  if (bitrateIndex < 0 || bitrateIndex >= kBitrateCount || row < 0 || row >= kSampleRateRowCount) return 0;
  switch (codecGroup) {
    case 0:
      return kRows[bitrateIndex].aacPlus[row];
    case 1:
      return kRows[bitrateIndex].aac[row];
    case 2:
      return kOtherCodec[row];
    default:
      return 0;
  }
}

bool AnyInGroup(int bitrateIndex, int codecGroup) {
  for (int row = 0; row < kSampleRateRowCount; ++row) {
    if (Mask(bitrateIndex, codecGroup, row) != 0) return true;
  }
  return false;
}

std::u16string Wide(const std::string& ascii) { return Utf8ToUtf16(ascii); }

}  // namespace

const std::vector<std::string>& BitrateTexts() {
  // Built on the first call only; C++ runs a function-local static initialiser once, even under
  // concurrent first calls.
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> v;
    for (int kbps : kBitratesKbps) {
      char buf[16];
      // The longest text, "320 kbps", takes 9 bytes with its terminator, well inside the buffer.
      std::snprintf(buf, sizeof buf, "%d kbps", kbps);
      v.emplace_back(buf);
    }
    return v;
  }();
  return texts;
}

const std::vector<std::string>& OptimizeTexts() {
  static const std::vector<std::string> texts = {"Default", "Voice"};
  return texts;
}

const std::vector<std::string>& SampleRateRowTexts() {
  static const std::vector<std::string> texts = {"96 kHz", "48 kHz", "44.1 kHz", "32 kHz", "24 kHz"};
  return texts;
}

const std::vector<std::string>& ChannelColumnTexts() {
  static const std::vector<std::string> texts = {"Stereo v2", "Stereo", "Mono"};
  return texts;
}

int CodecGroup(const std::string& codec) {
  if (codec == "aacPlus") return 0;
  if (codec == "AAC") return 1;
  return 2;
}

int SampleRateRow(const std::string& rate) {
  // atoi reads only the leading digits; an empty or non-numeric text gives 0, which matches no row
  // and falls through to row 0.
  const int leading = std::atoi(rate.c_str());
  for (int row = 0; row < kSampleRateRowCount; ++row) {
    if (kRowLeadingInteger[row] == leading) return row;
  }
  return 0;
}

bool IsAvailable(int bitrateIndex, int codecGroup, int row, int column) {
  if (column < 0 || column >= kChannelColumnCount) return false;
  // Example: 48 kbps (index 11), AAC, 24 kHz (row 4) has mask S|M = 6; column 0 tests bit 1 and is
  // unavailable, column 2 tests bit 4 and is available.
  return (Mask(bitrateIndex, codecGroup, row) & (1u << column)) != 0;
}

namespace {

// What the lists offer, as codec groups, sample-rate rows and channel columns
// of the table; the offered texts are these entries' texts.
std::vector<int> OfferedGroups(int bitrateIndex) {
  std::vector<int> groups;
  // Only groups 0 and 1 are offered, because CodecText has texts for those two alone.
  for (int group = 0; group < 2; ++group) {
    if (AnyInGroup(bitrateIndex, group)) groups.push_back(group);
  }
  return groups;
}

std::vector<int> OfferedRows(int bitrateIndex, int group) {
  std::vector<int> rows;
  for (int row = 0; row < kSampleRateRowCount; ++row) {
    if (Mask(bitrateIndex, group, row) != 0) rows.push_back(row);
  }
  return rows;
}

std::vector<int> OfferedColumns(int bitrateIndex, int group, int row) {
  const unsigned mask = Mask(bitrateIndex, group, row);
  std::vector<int> columns;
  for (int column = 0; column < kChannelColumnCount; ++column) {
    if ((mask & (1u << column)) != 0) columns.push_back(column);
  }
  return columns;
}

const char* CodecText(int group) { return group == 0 ? "aacPlus" : "AAC"; }

// The entry a stored position selects, as SelectStoredPosition picks it;
// -1 for an empty list.
int StoredEntry(const std::vector<int>& list, int position) {
  if (list.empty()) return -1;
  // The same fallback as SelectStoredPosition, but returning the entry's table index rather than
  // the list position.
  if (position < 0 || static_cast<std::size_t>(position) >= list.size()) return list.front();
  return list[static_cast<std::size_t>(position)];
}

}  // namespace

std::vector<std::string> OfferedCodecs(int bitrateIndex) {
  std::vector<std::string> codecs;
  for (int group : OfferedGroups(bitrateIndex)) codecs.emplace_back(CodecText(group));
  return codecs;
}

std::vector<std::string> OfferedRates(int bitrateIndex, const std::string& codec) {
  std::vector<std::string> rates;
  for (int row : OfferedRows(bitrateIndex, CodecGroup(codec))) rates.push_back(SampleRateRowTexts()[row]);
  return rates;
}

std::vector<std::string> OfferedChannels(int bitrateIndex, const std::string& codec, const std::string& rate) {
  std::vector<std::string> channels;
  for (int column : OfferedColumns(bitrateIndex, CodecGroup(codec), SampleRateRow(rate)))
    channels.push_back(ChannelColumnTexts()[column]);
  return channels;
}

EncoderChoice ChosenEncoder(const LiveSettings& settings) {
  EncoderChoice c;
  const int bitratePos = SelectStoredPosition(BitrateTexts(), settings.bitrate);
  // bitratePos is never -1 because the bitrate list is never empty; a stored value outside 0..20
  // selects position 0, 320 kbps.
  c.bitrate = kBitratesKbps[bitratePos] * 1000;
  // A codec list that offers nothing leaves no codec text, which selects
  // the third group's rows and columns, as its texts do.
  const int group = StoredEntry(OfferedGroups(bitratePos), settings.encoder);
  // With no group (-1) the codec stays aacPlus, the same as the EncoderChoice default.
  c.codec = group == 1 ? 2 : 1;
  const int tableGroup = group < 0 ? 2 : group;
  const int row = StoredEntry(OfferedRows(bitratePos, tableGroup), settings.sampleRate);
  if (row >= 0) c.sampleRate = kRowHz[row];
  // No sample-rate text reads as the first row.
  const int column = StoredEntry(OfferedColumns(bitratePos, tableGroup, row < 0 ? 0 : row), settings.channel);
  // With no column, channels and channelMode keep their stereo defaults of 2.
  if (column >= 0) {
    c.channels = kColumnChannels[column];
    c.channelMode = kColumnMode[column];
  }
  c.voice = SelectStoredPosition(OptimizeTexts(), settings.optimize) == 1;
  return c;
}

int RefillSelection(const std::vector<std::string>& newList, const std::string& previousText) {
  // Only an exact, case-sensitive match keeps the previous entry; any other text falls back to the
  // first entry.
  if (newList.empty()) return -1;
  for (std::size_t i = 0; i < newList.size(); ++i) {
    if (newList[i] == previousText) return static_cast<int>(i);
  }
  return 0;
}

int SelectStoredPosition(const std::vector<std::string>& list, int position) {
  if (list.empty()) return -1;
  if (position < 0 || static_cast<std::size_t>(position) >= list.size()) return 0;
  return position;
}

std::string EntryText(const std::vector<std::string>& list, int position) {
  if (position < 0 || static_cast<std::size_t>(position) >= list.size()) return {};
  return list[static_cast<std::size_t>(position)];
}

SelectionTexts DeriveSelectionTexts(const LiveSettings& settings) {
  SelectionTexts t;
  const int bitratePos = SelectStoredPosition(BitrateTexts(), settings.bitrate);
  t.bitrate = EntryText(BitrateTexts(), bitratePos);
  const auto codecs = OfferedCodecs(bitratePos);
  // An empty codec list gives an empty codec text, and CodecGroup then maps it to group 2 for the
  // rate and channel lists below, as ChosenEncoder does with tableGroup.
  t.codec = EntryText(codecs, SelectStoredPosition(codecs, settings.encoder));
  const auto rates = OfferedRates(bitratePos, t.codec);
  t.sampleRate = EntryText(rates, SelectStoredPosition(rates, settings.sampleRate));
  const auto channels = OfferedChannels(bitratePos, t.codec, t.sampleRate);
  t.channel = EntryText(channels, SelectStoredPosition(channels, settings.channel));
  t.optimize = EntryText(OptimizeTexts(), SelectStoredPosition(OptimizeTexts(), settings.optimize));
  return t;
}

void DeriveSelectionTexts(LiveSettings& settings) {
  // The cast selects the const overload that returns SelectionTexts; without it, the call would
  // resolve to this function itself and recurse without end.
  const SelectionTexts t = DeriveSelectionTexts(static_cast<const LiveSettings&>(settings));
  settings.bitrateText = Wide(t.bitrate);
  settings.codecText = Wide(t.codec);
  settings.sampleRateText = Wide(t.sampleRate);
  settings.channelText = Wide(t.channel);
  settings.optimizeText = Wide(t.optimize);
}

}  // namespace vantrel
