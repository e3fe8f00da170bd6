/*
 * Turns the argument vector into a CommandLine in one pass, then checks which options may go
 * together with the chosen mode. Each argument is matched in turn, and options with a value take
 * the next argument by advancing the shared index, so a value is never read as an option.
 * Mode-setting commands go through a guard that refuses a second, different command, while --help
 * and --version overwrite the mode freely. Any refusal returns at once with ok false and an error
 * text; UsageText is the matching help text.
 */
#include "app/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "settings/settings_catalog.hpp"

namespace vantrel {

namespace {

// Upper-cases byte by byte through unsigned char, so bytes above 127 do not reach toupper as
// negative values.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "/FILE" or "-FILE" in any letter case.
bool IsFileSwitch(const std::string& arg) {
  // Exactly five characters, the switch sign plus FILE, so "/file" and "-File" match, while
  // "--file" is handled by its own branch.
  return arg.size() == 5 && (arg[0] == '/' || arg[0] == '-') && Upper(arg.substr(1)) == "FILE";
}

// A whole decimal integer from low to high.
std::optional<int> IntIn(const std::string& text, long low, long high) {
  // An empty text would let strtol stop at once with end on the terminator and return 0, so it is
  // refused first.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // Trailing characters, as in "5x" or "5.0", leave end on a non-terminator and refuse the text;
  // leading spaces and a sign are accepted by strtol.
  if (end == nullptr || *end != '\0' || v < low || v > high) return std::nullopt;
  return static_cast<int>(v);
}

// Builds a result with ok left false, so callers only supply the reason.
CommandLineResult Fail(std::string why) {
  CommandLineResult r;
  r.error = std::move(why);
  return r;
}

}  // namespace

CommandLineResult ParseCommandLine(const std::vector<std::string>& args) {
  CommandLineResult result;
  CommandLine& line = result.line;
  bool modeSet = false;
  // modeSet tells an explicit command from the default kGui; repeating the same command passes, so
  // --headless --headless is accepted, while --headless --list-inputs fails at the second.
  auto setMode = [&](CommandLine::Mode mode) {
    if (modeSet && line.mode != mode) return false;
    line.mode = mode;
    modeSet = true;
    return true;
  };

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument as this option's value and moves i past it, so the outer loop
    // resumes after the value; at the last argument it returns false and i is unchanged.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    // --file accepts an empty value; the options that need a non-empty path check that themselves.
    if (arg == "--file" || IsFileSwitch(arg)) {
      if (!value(line.filePath)) return Fail(arg + " needs a path");
    } else if (arg == "--dump-settings") {
      if (!setMode(CommandLine::Mode::kDumpSettings)) return Fail("only one of the commands may be given");
    } else if (arg == "--save-settings") {
      if (!setMode(CommandLine::Mode::kSaveSettings)) return Fail("only one of the commands may be given");
      if (!value(line.savePath) || line.savePath.empty()) return Fail("--save-settings needs a path");
    } else if (arg == "--list-inputs") {
      if (!setMode(CommandLine::Mode::kListInputs)) return Fail("only one of the commands may be given");
    } else if (arg == "--headless") {
      if (!setMode(CommandLine::Mode::kHeadless)) return Fail("only one of the commands may be given");
    } else if (arg == "--help" || arg == "-h") {
      // Help wins over any earlier command without the one-command check.
      line.mode = CommandLine::Mode::kHelp;
      modeSet = true;
    } else if (arg == "--version") {
      // An earlier --help is kept, and a later --help overwrites --version, so --help and
      // --version in either order end in kHelp.
      if (line.mode != CommandLine::Mode::kHelp) line.mode = CommandLine::Mode::kVersion;
      modeSet = true;
    } else if (arg == "--set") {
      std::string pair;
      if (!value(pair)) return Fail("--set needs NAME=VALUE");
      const auto eq = pair.find('=');
      // eq == 0 refuses an empty name such as "=5"; an empty value such as "Pass=" passes, since
      // only the name is checked.
      if (eq == std::string::npos || eq == 0) return Fail("--set needs NAME=VALUE, not \"" + pair + "\"");
      // Overrides keep their order and any duplicates, so a later --set of the same name stays
      // after the earlier one.
      line.overrides.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    } else if (arg == "--show-password") {
      line.showPassword = true;
    } else if (arg == "--password-file") {
      if (!value(line.passwordFile) || line.passwordFile.empty()) return Fail("--password-file needs a path");
    } else if (arg == "--input") {
      if (!value(line.input) || line.input.empty()) return Fail("--input needs a device name");
    } else if (arg == "--duration") {
      std::string text;
      if (!value(text)) return Fail("--duration needs a number of seconds");
      char* end = nullptr;
      const double seconds = std::strtod(text.c_str(), &end);
      // strtod also takes forms like "1e2"; the finiteness check refuses "inf" and "nan", and zero
      // or a negative count is refused too.
      if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(seconds) || seconds <= 0)
        return Fail("--duration needs a positive number of seconds, not \"" + text + "\"");
      line.durationSeconds = seconds;
    } else if (arg == "--record-folder" || arg == "--on-silence" || arg == "--on-audio") {
      std::string text;
      // The chained conditional picks which optional field takes the text; an empty text is stored
      // as well, which for --record-folder turns recording off.
      if (!value(text)) return Fail(arg + " needs a value");
      (arg == "--record-folder" ? line.recordFolder : arg == "--on-silence" ? line.onSilence : line.onAudio) = text;
    } else if (arg == "--record-split-minutes" || arg == "--record-split-seconds" || arg == "--silence-level" ||
               arg == "--silence-seconds") {
      // The stored ones take their range from their settings row.
      struct Range {
        const char* name;
        const char* setting;
        long low, high;
        std::optional<int> CommandLine::*field;
      };
      // For rows that name a setting, low and high are replaced below by that setting's rule;
      // --record-split-seconds names none and keeps 1 to 86400.
      static const Range kRanges[] = {
          {"--record-split-minutes", "Record Split Minutes", 0, 0, &CommandLine::recordSplitMinutes},
          {"--record-split-seconds", nullptr, 1, 86400, &CommandLine::recordSplitSeconds},
          {"--silence-level", "Silence Level", 0, 0, &CommandLine::silenceLevelDb},
          {"--silence-seconds", "Silence Seconds", 0, 0, &CommandLine::silenceSeconds}};
      // The branch condition lists the same four names as the table, so find_if finds a row; it is
      // copied so the rule's bounds can overwrite low and high without touching the static table.
      Range r = *std::find_if(std::begin(kRanges), std::end(kRanges), [&](const Range& x) { return arg == x.name; });
      if (r.setting != nullptr) {
        const SettingEntry* row = FindSetting(r.setting);
        r.low = row->rule.low;
        r.high = row->rule.high;
      }
      std::string text;
      if (!value(text)) return Fail(arg + " needs a number");
      // With --record-split-seconds, "90" gives 90, while "0" or "86401" fail with a message
      // naming the range 1 to 86400.
      const std::optional<int> v = IntIn(text, r.low, r.high);
      if (!v) {
        std::string why = arg;
        why.append(" needs a whole number from ").append(std::to_string(r.low)).append(" to ");
        why.append(std::to_string(r.high)).append(", not \"").append(text).append("\"");
        return Fail(std::move(why));
      }
      // Pointer to member: stores the number in whichever optional field the row names.
      line.*r.field = v;
    } else if (arg == "--status-listen") {
      if (!value(line.statusListen) || line.statusListen.empty()) return Fail("--status-listen needs [ADDRESS:]PORT");
    } else if (arg == "--save") {
      line.saveStore = true;
    } else if (arg == "--default-server") {
      line.defaultServer = true;
    } else if (arg == "--verbose" || arg == "-v") {
      ++line.verbosity;
    } else if (arg == "-vv") {
      line.verbosity += 2;
    } else if (arg == "--log-file") {
      if (!value(line.logFile) || line.logFile.empty()) return Fail("--log-file needs a path");
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
      // Single-dash options belong to the GUI toolkit; with a value when the
      // next argument is not an option itself.
      line.toolkitArgs.push_back(arg);
      // "-platform xcb" keeps both words, but "-style" followed by "--file" keeps only "-style";
      // -v, -vv, -h and -FILE were matched by earlier branches.
      if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') line.toolkitArgs.push_back(args[++i]);
    } else if (arg.rfind("--", 0) == 0) {
      // Unknown double-dash options are refused; a plain word falls through and is ignored.
      return Fail("unknown option " + arg);
    }
    // A plain parameter without the FILE switch is ignored.
  }

  // The two settings commands, which accept no toolkit arguments below.
  const bool oneShot = line.mode == CommandLine::Mode::kDumpSettings || line.mode == CommandLine::Mode::kSaveSettings;
  // The checks run after every argument is read, so order does not matter: --show-password may
  // come before --dump-settings.
  if (line.mode != CommandLine::Mode::kDumpSettings && line.showPassword)
    return Fail("--show-password goes with --dump-settings");
  // durationSeconds is an optional, so any given duration counts here whatever its value.
  if (line.mode != CommandLine::Mode::kHeadless && (!line.input.empty() || line.durationSeconds || line.saveStore ||
                                                    line.defaultServer || !line.statusListen.empty()))
    return Fail("--input, --duration, --save, --default-server and --status-listen go with --headless");
  // kGui here means no command was given; --help and --version pass with --set.
  if (line.mode == CommandLine::Mode::kGui && !line.overrides.empty())
    return Fail("--set goes with --dump-settings, --save-settings or --headless");
  if (line.mode == CommandLine::Mode::kListInputs &&
      (!line.overrides.empty() || !line.filePath.empty() || !line.toolkitArgs.empty() || !line.passwordFile.empty()))
    return Fail("--list-inputs takes no settings");
  if (line.mode == CommandLine::Mode::kGui && !line.passwordFile.empty())
    return Fail("--password-file goes with --dump-settings, --save-settings or --headless");
  // Each optional is tested for presence, so --record-folder "" still counts as an on-air option.
  const bool onAir = line.recordFolder || line.recordSplitMinutes || line.recordSplitSeconds || line.silenceLevelDb ||
                     line.silenceSeconds || line.onSilence || line.onAudio;
  // So --dump-settings --silence-seconds 5 is refused, while the window, with no command, takes
  // it.
  if (onAir && line.mode != CommandLine::Mode::kHeadless && line.mode != CommandLine::Mode::kGui)
    return Fail("--record-..., --silence-... and --on-... go with --headless or the window");
  // Single-dash words collected as toolkit arguments are refused in the settings commands and
  // headless, naming the first one; --list-inputs refused them above.
  if (oneShot && !line.toolkitArgs.empty()) return Fail("unknown option " + line.toolkitArgs.front());
  if (line.mode == CommandLine::Mode::kHeadless && !line.toolkitArgs.empty())
    return Fail("unknown option " + line.toolkitArgs.front());
  result.ok = true;
  return result;
}

// The help text; its option names match the branches of ParseCommandLine except
// --record-split-seconds, which it leaves out.
std::string UsageText() {
  return "Usage:\n"
         "  vantrel-pc [-FILE PATH]\n"
         "      open the window; PATH is a settings file (.vtlses) to load\n"
         "  vantrel-pc --headless [--file PATH] [--set NAME=VALUE]... [--input NAME]\n"
         "             [--duration SECONDS] [--save] [--default-server] [--status-listen [ADDRESS:]PORT]\n"
         "             [--password-file FILE]\n"
         "      stream without a window until stopped (Ctrl+C) or for SECONDS;\n"
         "      --input picks the sound input by its name (see --list-inputs):\n"
         "      \"pulse:SOURCE\" for a sound server's source, an ALSA name, or \"tone\";\n"
         "      --save writes the settings store at exit;\n"
         "      --default-server: when there is no settings store yet, stream the\n"
         "      test tone on the internal RTSP server with default settings and\n"
         "      never write the store;\n"
         "      --status-listen [ADDRESS:]PORT answers GET /status (JSON) and GET /metrics\n"
         "      (Prometheus text) there, on loopback unless ADDRESS is named\n"
         "  on the air, with --headless or the window (kept in the settings store too):\n"
         "      --record-folder DIR       also write what is sent to DIR/YYYY-MM-DD_HH-MM-SS.aac\n"
         "      --record-split-minutes N  a new file every N minutes of the clock (60)\n"
         "      --silence-level DB        the dead-air alarm's level in dBFS (-50)\n"
         "      --silence-seconds N       how long both channels stay below it (15; 0: off)\n"
         "      --on-silence CMD          run CMD (no shell) when the input goes silent\n"
         "      --on-audio CMD            run CMD when the input's sound is back\n"
         "  vantrel-pc --dump-settings [--file PATH] [--set NAME=VALUE]... [--show-password]\n"
         "      print every setting as NAME=VALUE\n"
         "  vantrel-pc --save-settings OUT [--file PATH] [--set NAME=VALUE]...\n"
         "             [--password-file FILE]\n"
         "      write the settings as a settings file OUT\n"
         "  vantrel-pc --list-inputs\n"
         "      print the sound inputs, one a line: NAME, a tab, DESCRIPTION\n"
         "  vantrel-pc --help\n"
         "  vantrel-pc --version\n"
         "      print the program's version and the AAC encoder library's\n"
         "\n"
         "Any mode also takes --verbose (-v; twice, or -vv, for more) to log the detail\n"
         "behind failures to stderr, and --log-file PATH to append that log to a file.\n"
         "\n"
         "The settings come from PATH when given, else from the settings store.\n"
         "/FILE and -FILE (any letter case) are the same as --file. NAME is a value\n"
         "name such as \"Stream Method\"; integers are decimal, \"Pass\" is clear text\n"
         "and \"Title\" UTF-8.\n"
         "\n"
         "The stream password is, first to last: --set \"Pass=...\" (seen by every\n"
         "local user in the process list), the first line of --password-file FILE,\n"
         "the environment variable VANTREL_PASS, then the file or the store.\n";
}

}  // namespace vantrel
