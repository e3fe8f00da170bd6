#pragma once

#include <optional>
#include <string>

#include "core/stream_params.hpp"
#include "settings/live_settings.hpp"

namespace vantrel {

class SettingsStore;
struct CommandLine;

// What an unattended encoder adds beside the settings: the recording and the
// dead-air alarm with its commands, as a session uses them. They are rows of
// the store-only settings table (the store's "On Air" group, never a settings
// file); the command line's --record-..., --silence-... and --on-... options
// are laid over them for one run and never saved.
struct OnAirOptions {
  // The rows' defaults.
  OnAirOptions() : OnAirOptions(LiveSettings{}) {}
  explicit OnAirOptions(const LiveSettings& settings);

  std::string recordFolder;    // "Record Folder"; empty: no recording
  int recordSplitMinutes;      // "Record Split Minutes"
  int recordSplitSeconds = 0;  // --record-split-seconds (tests): replaces the minutes when set
  int silenceLevelDb;          // "Silence Level", dBFS
  int silenceSeconds;          // "Silence Seconds"; 0: no alarm
  std::string onSilence;       // "On Silence": command run when the input goes quiet
  std::string onAudio;         // "On Audio": command run when sound comes back

  // The values of the live settings' rows.
  static OnAirOptions FromSettings(const LiveSettings& settings);
  // The values the store holds (the defaults for those it has not).
  static OnAirOptions FromStore(SettingsStore& store);
  // The command line's values over these.
  void Override(const CommandLine& line);
  // Into the parameter block of a session.
  void ApplyTo(StreamParams& params) const;
  int SplitSeconds() const { return recordSplitSeconds > 0 ? recordSplitSeconds : recordSplitMinutes * 60; }
};

}  // namespace vantrel
