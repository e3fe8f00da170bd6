#pragma once

#include <optional>
#include <string>

#include "core/stream_params.hpp"

namespace vantrel {

class SettingsStore;
struct CommandLine;

// What an unattended encoder adds beside the settings: the recording and the
// dead-air alarm with its commands. They live in the settings store under
// their own group ("On Air") and on the command line, never in a settings
// file, so a file written without them stays as it was.
struct OnAirOptions {
  static constexpr const char* kSection = "On Air";

  std::string recordFolder;     // "Record Folder"; empty: no recording
  int recordSplitMinutes = 60;  // "Record Split Minutes"
  int recordSplitSeconds = 0;   // --record-split-seconds (tests): replaces the minutes when set
  int silenceLevelDb = -50;     // "Silence Level", dBFS
  int silenceSeconds = 15;      // "Silence Seconds"; 0: no alarm
  std::string onSilence;        // "On Silence": command run when the input goes quiet
  std::string onAudio;          // "On Audio": command run when sound comes back

  // The values the store holds (the defaults for those it has not).
  static OnAirOptions FromStore(SettingsStore& store);
  // The command line's values over these.
  void Override(const CommandLine& line);
  // Into the parameter block of a session.
  void ApplyTo(StreamParams& params) const;
  int SplitSeconds() const { return recordSplitSeconds > 0 ? recordSplitSeconds : recordSplitMinutes * 60; }
};

}  // namespace vantrel
