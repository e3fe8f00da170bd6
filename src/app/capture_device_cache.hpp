#pragma once

#include <vector>

#include "app/background_value.hpp"
#include "pipeline/capture_devices.hpp"

namespace vantrel {

// The capture-device list for the main thread, gathered on a thread of its
// own: asking ALSA can take long (a sound server that does not answer, a
// plugin probing hardware), and the window must not wait for it. The first
// scan starts at construction; Get() waits for that one only, later
// Refresh() calls scan in the background (see BackgroundValue).
class CaptureDeviceCache {
 public:
  using ScanFunction = std::function<std::vector<CaptureDeviceInfo>()>;

  explicit CaptureDeviceCache(ScanFunction scan = ListCaptureDevices);

  // The latest complete list (never empty: the test tone is always there).
  std::vector<CaptureDeviceInfo> Get() { return devices_.Get(); }
  // Starts a fresh scan unless one is running.
  void Refresh() { devices_.Refresh(); }
  // False when the latest list has no sound input (the test tone only).
  bool HasSoundInput();

 private:
  BackgroundValue<std::vector<CaptureDeviceInfo>> devices_;
};

}  // namespace vantrel
