#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pipeline/capture_device.hpp"

namespace vantrel {

struct CaptureDeviceInfo {
  std::string name;   // ALSA PCM name, or "tone"
  std::string label;  // text shown
};

inline constexpr const char* kToneDeviceName = "tone";

// ALSA's default input first (label = its description + " (Default)"), the
// other capture devices, the test tone last (name "tone", label
// "Test Tone (1 kHz, -18 dBFS)"). Never empty. Any thread.
std::vector<CaptureDeviceInfo> ListCaptureDevices();
// False when there is no sound input at all: no card with a capture device
// and no "default" PCM that opens for capture. The app then says so once and
// offers the tone.
bool HasSoundInput();
// "tone" -> the test tone, any other name -> that ALSA PCM.
std::unique_ptr<CaptureDevice> CreateCaptureDevice(const std::string& name);

}  // namespace vantrel
