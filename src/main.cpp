/*
 * Parses the arguments, applies the verbosity and log file, and then dispatches by mode. Help and
 * version print text, settings commands run against a QSettings store, and headless mode runs
 * directly. The window mode either runs in this process or is handed to the separate window
 * program via exec. Bad arguments and a missing display exit with 2.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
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
#ifdef VANTREL_WITH_WINDOW
#include "ui/gui_main.hpp"
#endif

namespace {

#ifndef VANTREL_WITH_WINDOW
// The window program sits next to this one. exec keeps the process id, the
// arguments and the environment, so callers see one program either way.
int RunWindowProgram(char** argv) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When /proc/self/exe cannot be read, argv[0] is made absolute instead, which depends on the
  // current directory.
  if (ec) self = std::filesystem::absolute(argv[0], ec);
  const std::string gui = (self.parent_path() / "vantrel-pc-gui").string();
  ::execv(gui.c_str(), argv);
  // execv returns only on failure, so this line runs only when the window program could not start.
  std::cerr << "vantrel-pc: cannot start the window (" << gui << "): " << std::strerror(errno) << "\n";
  return 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  using vantrel::CommandLine;
  const std::vector<std::string> args(argv, argv + argc);
  const vantrel::CommandLineResult parsed = vantrel::ParseCommandLine(args);
  if (!parsed.ok) {
    std::cerr << "vantrel-pc: " << parsed.error << "\n\n" << vantrel::UsageText();
    return 2;
  }
  const CommandLine& line = parsed.line;
  // Verbosity 1 selects info and 2 or more selects debug; 0 keeps the default level.
  if (line.verbosity > 0)
    vantrel::SetLogLevel(line.verbosity > 1 ? vantrel::LogLevel::kDebug : vantrel::LogLevel::kInfo);
  // A log file that cannot be opened is only reported; the program still runs.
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
      // Leaves the switch so that the window code below handles this mode.
      break;
  }
#ifdef VANTREL_WITH_WINDOW
  // Qt's platform plugin would abort without a display; say what to do.
  if (!vantrel::DisplayAvailable()) {
    std::cerr << vantrel::NoDisplayText();
    return 2;
  }
  return vantrel::RunGui(argc, argv, line.filePath, &line);
#else
  return RunWindowProgram(argv);
#endif
}
