#pragma once

#include <string>
#include <vector>

#include "settings/live_settings.hpp"

namespace vantrel {

// The five dependent lists behind the encoder parameters (bitrate, codec,
// sample rate, channel mode, optimisation), the fixed availability table
// that decides what is offered at which bitrate, and the refill rules. The
// stored "Bitrate", "Encoder", "Sample Rate" and "Channel" values are
// positions in these lists; the selected texts are shown and written to
// files, and the encoder parameters are taken from the same positions
// (ChosenEncoder). Pure functions over constant data; any thread.

inline constexpr int kBitrateCount = 21;
inline constexpr int kCodecGroupCount = 3;
inline constexpr int kSampleRateRowCount = 5;
inline constexpr int kChannelColumnCount = 3;

// "320 kbps" ... "8 kbps", position 0 first.
const std::vector<std::string>& BitrateTexts();
// "Default", "Voice".
const std::vector<std::string>& OptimizeTexts();
// "96 kHz", "48 kHz", "44.1 kHz", "32 kHz", "24 kHz" (the table's rows).
const std::vector<std::string>& SampleRateRowTexts();
// "Stereo v2", "Stereo", "Mono" (the table's columns).
const std::vector<std::string>& ChannelColumnTexts();

// 0 for "aacPlus", 1 for "AAC", 2 for any other text (empty included).
int CodecGroup(const std::string& codec);
// Row of a sample-rate text by its leading integer (96, 48, 44, 32, 24);
// an empty or unmatched text gives row 0.
int SampleRateRow(const std::string& rate);
// One flag of the availability table; false for any index out of range.
bool IsAvailable(int bitrateIndex, int codecGroup, int row, int column);

// What the lists offer. A bitrate position outside 0..20 offers nothing.
std::vector<std::string> OfferedCodecs(int bitrateIndex);
std::vector<std::string> OfferedRates(int bitrateIndex, const std::string& codec);
std::vector<std::string> OfferedChannels(int bitrateIndex, const std::string& codec, const std::string& rate);
inline std::vector<std::string> OfferedSampleRates(int bitrateIndex, const std::string& codec) {
  return OfferedRates(bitrateIndex, codec);
}

// The entry a refilled list selects: the position of the entry whose text is
// exactly `previousText` (case-sensitive, whole text), else 0; -1 when the
// new list is empty.
int RefillSelection(const std::vector<std::string>& newList, const std::string& previousText);
// The entry a stored position selects: the position itself when it is inside
// the list, else the first entry (a hand-edited store or file can hold any
// number); -1 when the list is empty.
int SelectStoredPosition(const std::vector<std::string>& list, int position);
// The text at a position returned above; empty for -1.
std::string EntryText(const std::vector<std::string>& list, int position);

// The encoder parameters the stored positions select, entry for entry the
// ones whose texts DeriveSelectionTexts gives.
struct EncoderChoice {
  int bitrate = 0;      // bit/s; 0 when the list offers nothing
  int codec = 1;        // 1 aacPlus, 2 AAC
  int sampleRate = 0;   // Hz; 0 when the list offers nothing
  int channels = 2;     // 1 for mono
  int channelMode = 2;  // 1 mono, 2 stereo, 4 stereo v2
  bool voice = false;   // the "Voice" optimisation
  bool operator==(const EncoderChoice&) const = default;
};
EncoderChoice ChosenEncoder(const LiveSettings& settings);

struct SelectionTexts {
  std::string bitrate;
  std::string codec;
  std::string sampleRate;
  std::string channel;
  std::string optimize;
  bool operator==(const SelectionTexts&) const = default;
};

// The five selection texts from the stored positions: bitrate, then the
// codec, sample-rate and channel lists refilled in that order from the texts
// above them, each selecting its stored position, then the optimize text.
// Only an empty offered list yields an empty text.
SelectionTexts DeriveSelectionTexts(const LiveSettings& settings);
// Writes bitrateText ... optimizeText of the live settings. The capture
// device is left alone: it belongs to the device list, not to these lists.
void DeriveSelectionTexts(LiveSettings& settings);

}  // namespace vantrel
