/*
 * Builds the on-air options from the live settings or straight from the store, lays the command
 * line's one-run values over them, and copies the session-relevant ones into a StreamParams block.
 * FromStore loads only the store-only rows into a fresh LiveSettings, so any row the store lacks
 * keeps its default.
 */
#include "app/on_air_options.hpp"

#include "app/command_line.hpp"
#include "settings/settings_store.hpp"

namespace vantrel {

OnAirOptions::OnAirOptions(const LiveSettings& settings)
    : recordFolder(settings.recordFolder),
      recordSplitMinutes(settings.recordSplitMinutes),
      silenceLevelDb(settings.silenceLevelDb),
      silenceSeconds(settings.silenceSeconds),
      onSilence(settings.onSilence),
      onAudio(settings.onAudio) {}

OnAirOptions OnAirOptions::FromSettings(const LiveSettings& settings) { return OnAirOptions(settings); }

OnAirOptions OnAirOptions::FromStore(SettingsStore& store) {
  LiveSettings settings;
  LoadStoreOnlySettings(store, settings);
  return FromSettings(settings);
}

void OnAirOptions::Override(const CommandLine& line) {
  if (line.recordFolder) recordFolder = *line.recordFolder;
  if (line.recordSplitMinutes) recordSplitMinutes = *line.recordSplitMinutes;
  // recordSplitSeconds has no settings row; only the command line sets it.
  if (line.recordSplitSeconds) recordSplitSeconds = *line.recordSplitSeconds;
  if (line.silenceLevelDb) silenceLevelDb = *line.silenceLevelDb;
  if (line.silenceSeconds) silenceSeconds = *line.silenceSeconds;
  if (line.onSilence) onSilence = *line.onSilence;
  if (line.onAudio) onAudio = *line.onAudio;
}

void OnAirOptions::ApplyTo(StreamParams& params) const {
  params.recordFolder = recordFolder;
  // SplitSeconds prefers seconds when above 0: split minutes 30 with no seconds gives 1800, while
  // seconds 5 gives 5.
  params.recordSplitSeconds = SplitSeconds();
  params.silenceLevelDb = silenceLevelDb;
  params.silenceSeconds = silenceSeconds;
}

}  // namespace vantrel
