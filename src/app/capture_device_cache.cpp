/*
 * Wraps a device scan in a BackgroundValue so the list is gathered off the main thread, and adds
 * the test tone whenever the scan finds nothing.
 */
#include "app/capture_device_cache.hpp"

namespace vantrel {

CaptureDeviceCache::CaptureDeviceCache(ScanFunction scan)
    : devices_([scan = std::move(scan)] {
        std::vector<CaptureDeviceInfo> devices = scan();
        if (devices.empty()) devices.push_back({kToneDeviceName, "Test Tone"});
        return devices;
      }) {}

bool CaptureDeviceCache::HasSoundInput() {
  const auto devices = Get();
  return !(devices.size() == 1 && devices.front().name == kToneDeviceName);
}

}  // namespace vantrel
