#include "app/command_line.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace vantrel {

namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "/FILE" or "-FILE" in any letter case.
bool IsFileSwitch(const std::string& arg) {
  return arg.size() == 5 && (arg[0] == '/' || arg[0] == '-') && Upper(arg.substr(1)) == "FILE";
}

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
  auto setMode = [&](CommandLine::Mode mode) {
    if (modeSet && line.mode != mode) return false;
    line.mode = mode;
    modeSet = true;
    return true;
  };

  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    if (arg == "--file" || IsFileSwitch(arg)) {
      if (!value(line.filePath)) return Fail(arg + " needs a path");
    } else if (arg == "--dump-settings") {
      if (!setMode(CommandLine::Mode::kDumpSettings)) return Fail("only one of the commands may be given");
    } else if (arg == "--save-settings") {
      if (!setMode(CommandLine::Mode::kSaveSettings)) return Fail("only one of the commands may be given");
      if (!value(line.savePath) || line.savePath.empty()) return Fail("--save-settings needs a path");
    } else if (arg == "--headless") {
      if (!setMode(CommandLine::Mode::kHeadless)) return Fail("only one of the commands may be given");
    } else if (arg == "--help" || arg == "-h") {
      line.mode = CommandLine::Mode::kHelp;
      modeSet = true;
    } else if (arg == "--version") {
      if (line.mode != CommandLine::Mode::kHelp) line.mode = CommandLine::Mode::kVersion;
      modeSet = true;
    } else if (arg == "--set") {
      std::string pair;
      if (!value(pair)) return Fail("--set needs NAME=VALUE");
      const auto eq = pair.find('=');
      if (eq == std::string::npos || eq == 0) return Fail("--set needs NAME=VALUE, not \"" + pair + "\"");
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
      if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(seconds) || seconds <= 0)
        return Fail("--duration needs a positive number of seconds, not \"" + text + "\"");
      line.durationSeconds = seconds;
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
      if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') line.toolkitArgs.push_back(args[++i]);
    } else if (arg.rfind("--", 0) == 0) {
      return Fail("unknown option " + arg);
    }
    // A plain parameter without the FILE switch is ignored.
  }

  const bool oneShot = line.mode == CommandLine::Mode::kDumpSettings || line.mode == CommandLine::Mode::kSaveSettings;
  if (line.mode != CommandLine::Mode::kDumpSettings && line.showPassword)
    return Fail("--show-password goes with --dump-settings");
  if (line.mode != CommandLine::Mode::kHeadless &&
      (!line.input.empty() || line.durationSeconds || line.saveStore || line.defaultServer))
    return Fail("--input, --duration, --save and --default-server go with --headless");
  if (line.mode == CommandLine::Mode::kGui && !line.overrides.empty())
    return Fail("--set goes with --dump-settings, --save-settings or --headless");
  if (line.mode == CommandLine::Mode::kGui && !line.passwordFile.empty())
    return Fail("--password-file goes with --dump-settings, --save-settings or --headless");
  if (oneShot && !line.toolkitArgs.empty()) return Fail("unknown option " + line.toolkitArgs.front());
  if (line.mode == CommandLine::Mode::kHeadless && !line.toolkitArgs.empty())
    return Fail("unknown option " + line.toolkitArgs.front());
  result.ok = true;
  return result;
}

std::string UsageText() {
  return "Usage:\n"
         "  vantrel-pc [-FILE PATH]\n"
         "      open the window; PATH is a settings file (.vtlses) to load\n"
         "  vantrel-pc --headless [--file PATH] [--set NAME=VALUE]... [--input NAME]\n"
         "             [--duration SECONDS] [--save] [--default-server]\n"
         "             [--password-file FILE]\n"
         "      stream without a window until stopped (Ctrl+C) or for SECONDS;\n"
         "      --input picks the capture device by its ALSA name or \"tone\";\n"
         "      --save writes the settings store at exit;\n"
         "      --default-server: when there is no settings store yet, stream the\n"
         "      test tone on the internal RTSP server with default settings and\n"
         "      never write the store\n"
         "  vantrel-pc --dump-settings [--file PATH] [--set NAME=VALUE]... [--show-password]\n"
         "      print every setting as NAME=VALUE\n"
         "  vantrel-pc --save-settings OUT [--file PATH] [--set NAME=VALUE]...\n"
         "             [--password-file FILE]\n"
         "      write the settings as a settings file OUT\n"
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
