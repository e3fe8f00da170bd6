#include "app/on_air_options.hpp"

#include <algorithm>

#include "app/command_line.hpp"
#include "settings/settings_store.hpp"
#include "settings/text_convert.hpp"

namespace vantrel {

OnAirOptions OnAirOptions::FromStore(SettingsStore& store) {
  OnAirOptions o;
  const std::string s = kSection;
  o.recordFolder = Utf16ToUtf8(store.ReadText(s, "Record Folder", u""));
  o.recordSplitMinutes = std::clamp(store.ReadInt(s, "Record Split Minutes", o.recordSplitMinutes), 1, 1440);
  o.silenceLevelDb = std::clamp(store.ReadInt(s, "Silence Level", o.silenceLevelDb), -100, 0);
  o.silenceSeconds = std::clamp(store.ReadInt(s, "Silence Seconds", o.silenceSeconds), 0, 86400);
  o.onSilence = Utf16ToUtf8(store.ReadText(s, "On Silence", u""));
  o.onAudio = Utf16ToUtf8(store.ReadText(s, "On Audio", u""));
  return o;
}

void OnAirOptions::Override(const CommandLine& line) {
  if (line.recordFolder) recordFolder = *line.recordFolder;
  if (line.recordSplitMinutes) recordSplitMinutes = *line.recordSplitMinutes;
  if (line.recordSplitSeconds) recordSplitSeconds = *line.recordSplitSeconds;
  if (line.silenceLevelDb) silenceLevelDb = *line.silenceLevelDb;
  if (line.silenceSeconds) silenceSeconds = *line.silenceSeconds;
  if (line.onSilence) onSilence = *line.onSilence;
  if (line.onAudio) onAudio = *line.onAudio;
}

void OnAirOptions::ApplyTo(StreamParams& params) const {
  params.recordFolder = recordFolder;
  params.recordSplitSeconds = SplitSeconds();
  params.silenceLevelDb = silenceLevelDb;
  params.silenceSeconds = silenceSeconds;
}

}  // namespace vantrel
