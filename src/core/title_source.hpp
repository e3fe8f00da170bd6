#pragma once

#include <cstddef>
#include <iterator>

namespace vantrel {

// The title sources ("Metadata Type"), one row each, in the order of the
// options page's source list. The number is what the settings store; the
// list text is what the page offers; the panel is the child panel that edits
// the source's own options (None: the source has none).
enum MetadataType : int {
  kMetadataFile = 0,
  kMetadataLocalBroadcast = 1,
  kMetadataMediaPlayer = 2,
  kMetadataSerialSimian = 3,
  kMetadataSerialNexgen = 4,
  kMetadataHttpOtsdj = 5,
  kMetadataTcpNexgen = 6,
};

enum class MetadataPanel { None, File, Broadcast, Simian, Otsdj, Nexgen };

struct TitleSourceRow {
  MetadataType type;
  const char* listText;
  MetadataPanel panel;
};

inline constexpr TitleSourceRow kTitleSources[] = {
    {kMetadataFile, "File", MetadataPanel::File},
    {kMetadataLocalBroadcast, "Vantrel-PC Local  Broadcast", MetadataPanel::Broadcast},
    {kMetadataMediaPlayer, "Winamp Title", MetadataPanel::None},
    {kMetadataSerialSimian, "Serial - Simian", MetadataPanel::Simian},
    {kMetadataSerialNexgen, "Serial - NexGen", MetadataPanel::Simian},
    {kMetadataHttpOtsdj, "HTTP - OtsDJ", MetadataPanel::Otsdj},
    {kMetadataTcpNexgen, "Ethernet/TCP - NexGen", MetadataPanel::Nexgen},
};

inline constexpr int kMetadataSourceCount = static_cast<int>(std::size(kTitleSources));
inline constexpr int kLastMetadataType = kMetadataSourceCount - 1;

namespace title_source_detail {
constexpr bool RowsInOrder() {
  for (int i = 0; i < kMetadataSourceCount; ++i) {
    if (kTitleSources[i].type != i) return false;
  }
  return true;
}
}  // namespace title_source_detail
static_assert(title_source_detail::RowsInOrder(), "a title source's row stands at its number");

// The row of a stored "Metadata Type", or nullptr for a number no source has.
constexpr const TitleSourceRow* FindTitleSource(int type) {
  return type >= 0 && type < kMetadataSourceCount ? &kTitleSources[type] : nullptr;
}

}  // namespace vantrel
