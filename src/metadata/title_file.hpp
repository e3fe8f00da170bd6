#pragma once

#include <optional>
#include <string>

namespace vantrel {

// One poll of the title file (source 0): the file is consumed (moved to its
// working copy, path + ".tmp"), its first bytes are read and decoded
// (DecodeTitleFile), and the working copy is deleted. Nothing when the file
// is missing or unreadable; an empty file gives an empty title. Runs on the
// caller's thread; blocks for the file operations only.
std::optional<std::string> PollTitleFile(const std::string& path);

}  // namespace vantrel
