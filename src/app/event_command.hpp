#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// Starts an operator's command for an event (--on-silence, --on-audio)
// without a shell: the text is split into words the way a shell splits them
// (quotes and backslashes), but nothing is expanded, and the program is
// started detached with `extraEnv` added to our environment. Nothing waits
// for it and it never becomes our zombie. Main thread. Returns false (with
// why) when it could not be started.
// The words of a command as a POSIX shell splits them, with nothing
// expanded: blanks separate words; '...' keeps everything literally; "..."
// keeps everything but a backslash before " \ $ or `; a backslash outside
// quotes keeps the next character. nullopt for an unclosed quote.
std::optional<std::vector<std::string>> SplitCommandWords(const std::string& command);

bool StartEventCommand(const std::string& command, const std::map<std::string, std::string>& extraEnv,
                       std::string* why);

}  // namespace vantrel
