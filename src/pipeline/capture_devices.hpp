#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pipeline/capture_device.hpp"

namespace vantrel {

struct CaptureDeviceInfo {
  std::string name;   // ALSA PCM name, "pulse:" + a sound server's source name, or "tone"
  std::string label;  // text shown
};

inline constexpr const char* kToneDeviceName = "tone";
// Inputs of the desktop sound server are named with this prefix.
inline constexpr const char* kPulsePrefix = "pulse:";
// The monitor of whatever output is the server's default, followed when it
// changes: what this computer plays.
inline constexpr const char* kPulseDefaultMonitor = "pulse:@DEFAULT_MONITOR@";
// The server's default input, followed when it changes.
inline constexpr const char* kPulseDefaultSource = "pulse:@DEFAULT_SOURCE@";

// ALSA's default input first (label = its description + " (Default)"), the
// other capture devices; then, when a sound server answers, "What this
// computer plays", "Default input" and the server's sources (monitors
// included) with their descriptions; the test tone last (name "tone", label
// "Test Tone (1 kHz, -18 dBFS)"). Never empty. Any thread; without a sound
// server it takes no longer than before.
std::vector<CaptureDeviceInfo> ListCaptureDevices();
// False when there is no sound input at all: no card with a capture device,
// no "default" PCM that opens for capture and no sound server with a
// source. The app then says so once and offers the tone.
bool HasSoundInput();
// True when `name` is an input this machine has now: the tone, a source of
// the running sound server or one of the two entries that follow its
// defaults, or an ALSA PCM that ALSA lists or that opens for capture. Any
// thread, bounded.
bool CaptureInputExists(const std::string& name);
// "tone" -> the test tone, "pulse:..." -> that sound-server source, any other
// name -> that ALSA PCM.
std::unique_ptr<CaptureDevice> CreateCaptureDevice(const std::string& name);

}  // namespace vantrel
