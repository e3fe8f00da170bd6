#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

// What the program was asked to do, parsed from its arguments. Main thread.
struct CommandLine {
  enum class Mode { kGui, kDumpSettings, kSaveSettings, kHeadless, kHelp, kVersion, kListInputs };

  Mode mode = Mode::kGui;
  std::string filePath;                                        // --file PATH, /FILE PATH or -FILE PATH (any case)
  std::string savePath;                                        // --save-settings PATH
  std::vector<std::pair<std::string, std::string>> overrides;  // --set NAME=VALUE, in order
  bool showPassword = false;                                   // --show-password
  std::string passwordFile;                                    // --password-file FILE: its first line is "Pass"
  std::string input;                                           // --input NAME
  std::optional<double> durationSeconds;                       // --duration SECONDS
  bool saveStore = false;                                      // --save
  // --default-server: with no settings store yet, stream the test tone on the
  // internal RTSP server with default settings (what ./run does without a
  // display); the store is then never written.
  bool defaultServer = false;
  int verbosity = 0;    // each --verbose (-v) raises the log level
  std::string logFile;  // --log-file PATH: the log also goes there
  // On the air (headless and window): recording and the dead-air alarm; set
  // here they override the settings store.
  std::optional<std::string> recordFolder;  // --record-folder DIR ("" turns recording off)
  std::optional<int> recordSplitMinutes;    // --record-split-minutes N
  std::optional<int> recordSplitSeconds;    // --record-split-seconds N (not in the usage: for tests)
  std::optional<int> silenceLevelDb;        // --silence-level DB
  std::optional<int> silenceSeconds;        // --silence-seconds N
  std::optional<std::string> onSilence;     // --on-silence CMD
  std::optional<std::string> onAudio;       // --on-audio CMD
  std::string statusListen;                 // --status-listen [ADDRESS:]PORT (headless); empty: off
  // Arguments the GUI toolkit may understand (-platform xcb, -style ...).
  std::vector<std::string> toolkitArgs;
};

struct CommandLineResult {
  bool ok = false;
  CommandLine line;
  std::string error;  // why the arguments were refused
};

// argv[0] is the program name and is not parsed.
CommandLineResult ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace vantrel
