#pragma once

#include "app/command_line.hpp"

namespace vantrel {

// The front end without a window: loads the settings as the command line
// says, starts encoding at once and reports on stdout, one line per status,
// retry, error and published title, each led by the time since start.
// SIGINT/SIGTERM or --duration stop it (exit 0); a fatal error exits 3; a
// settings file that cannot be read exits 1. Main thread.
int RunHeadless(int argc, char** argv, const CommandLine& line);

}  // namespace vantrel
