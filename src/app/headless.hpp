#pragma once

#include <string>

#include "app/command_line.hpp"
#include "settings/live_settings.hpp"

namespace vantrel {

// The front end without a window: loads the settings as the command line
// says, starts encoding at once and reports on stdout, one line per status,
// retry, error and published title, each led by the time since start.
// SIGINT/SIGTERM or --duration stop it (exit 0); a fatal error exits 3; a
// settings file that cannot be read exits 1. Main thread.
int RunHeadless(int argc, char** argv, const CommandLine& line);

// The line that says where the stream goes: "Destination: ", the server
// type, " at " and the stream address the window shows (`address`), then in
// brackets what that address does not say: where the connection goes when
// it is not there (SHOUTcast's Port + 1, an RTSP address without the
// default port), or the RTP port and TTL of a multicast group.
std::string DestinationLine(const LiveSettings& settings, const std::string& address);

}  // namespace vantrel
