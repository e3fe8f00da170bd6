#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "pipeline/capture_devices.hpp"

namespace vantrel {

// The capture-device list for the main thread, gathered on a thread of its
// own: asking ALSA can take long (a sound server that does not answer, a
// plugin probing hardware), and the window must not wait for it.
//
// The first scan starts at construction, before the window runs; Get() waits
// for that one only. Later Refresh() calls scan in the background and the
// next Get() sees the result, so a load or an Apply never waits for ALSA.
//
// Threads: Get and Refresh on the owner's thread; the scan thread only runs
// the scan function and stores its result. The destructor joins it.
class CaptureDeviceCache {
 public:
  using ScanFunction = std::function<std::vector<CaptureDeviceInfo>()>;

  explicit CaptureDeviceCache(ScanFunction scan = ListCaptureDevices);
  ~CaptureDeviceCache();
  CaptureDeviceCache(const CaptureDeviceCache&) = delete;
  CaptureDeviceCache& operator=(const CaptureDeviceCache&) = delete;

  // The latest complete list (never empty).
  std::vector<CaptureDeviceInfo> Get();
  // Starts a fresh scan unless one is running.
  void Refresh();
  // False when the latest list has no sound input (the test tone only).
  bool HasSoundInput();

 private:
  void Scan();

  ScanFunction scan_;
  std::mutex lock_;
  std::condition_variable scanned_;
  std::optional<std::vector<CaptureDeviceInfo>> devices_;  // guarded by lock_
  bool scanning_ = false;                                  // guarded by lock_
  std::thread thread_;                                     // owner's thread only
};

}  // namespace vantrel
