#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {

struct PulseSource {
  std::string name;         // the server's source name
  std::string description;  // "Monitor of Built-in Audio"
};

// The sources of the desktop sound server (PulseAudio, or PipeWire through
// pipewire-pulse), monitors included, in the server's order. Empty optional
// when no server answers within `limit` (none running, or one that hangs):
// the caller then offers what it has without a sound server. Never starts a
// server. Any thread; blocks at most about `limit`.
std::optional<std::vector<PulseSource>> ListPulseSources(
    std::chrono::milliseconds limit = std::chrono::milliseconds(500));

}  // namespace vantrel
