#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.hpp"
#include "app/display_check.hpp"
#include "app/headless.hpp"
#include "app/qsettings_store.hpp"
#include "app/settings_commands.hpp"
#include "app/version_info.hpp"
#include "core/log.hpp"
#include "ui/gui_main.hpp"

int main(int argc, char** argv) {
  using vantrel::CommandLine;
  const std::vector<std::string> args(argv, argv + argc);
  const vantrel::CommandLineResult parsed = vantrel::ParseCommandLine(args);
  if (!parsed.ok) {
    std::cerr << "vantrel-pc: " << parsed.error << "\n\n" << vantrel::UsageText();
    return 2;
  }
  const CommandLine& line = parsed.line;
  if (line.verbosity > 0)
    vantrel::SetLogLevel(line.verbosity > 1 ? vantrel::LogLevel::kDebug : vantrel::LogLevel::kInfo);
  if (!line.logFile.empty() && !vantrel::SetLogFile(line.logFile))
    std::cerr << "vantrel-pc: cannot open the log file " << line.logFile << "\n";
  switch (line.mode) {
    case CommandLine::Mode::kHelp:
      std::cout << vantrel::UsageText();
      return 0;
    case CommandLine::Mode::kVersion:
      std::cout << vantrel::VersionText();
      return 0;
    case CommandLine::Mode::kDumpSettings:
    case CommandLine::Mode::kSaveSettings: {
      vantrel::QSettingsStore store;
      return vantrel::RunSettingsCommand(line, &store, std::cout, std::cerr);
    }
    case CommandLine::Mode::kHeadless:
      return vantrel::RunHeadless(argc, argv, line);
    case CommandLine::Mode::kGui:
      break;
  }
  // Qt's platform plugin would abort without a display; say what to do.
  if (!vantrel::DisplayAvailable()) {
    std::cerr << vantrel::NoDisplayText();
    return 2;
  }
  return vantrel::RunGui(argc, argv, line.filePath);
}
