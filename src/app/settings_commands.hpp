#pragma once

#include <iosfwd>
#include <string>

#include "app/command_line.hpp"
#include "settings/live_settings.hpp"

namespace vantrel {

class SettingsStore;

// Loads the live settings the way the command line asks: the settings file
// when one is given (else the store), then every --set override in order,
// then the password from --password-file or VANTREL_PASS (only when no
// --set "Pass=..." gave one), then the derived values and the selection
// texts. Returns 0, or the exit code with the reason in `error`: 1 when the
// settings file or the password file cannot be read, 2 for a bad override.
int LoadSettingsForCommand(const CommandLine& line, SettingsStore* store, LiveSettings& settings, std::string& error);

// --dump-settings and --save-settings. Returns the process exit code.
int RunSettingsCommand(const CommandLine& line, SettingsStore* store, std::ostream& out, std::ostream& err);

// Every live setting as NAME=VALUE in the store's order, then the five
// selection texts.
std::string DumpSettingsText(const LiveSettings& settings, bool showPassword);

}  // namespace vantrel
