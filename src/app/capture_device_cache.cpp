#include "app/capture_device_cache.hpp"

#include "core/log.hpp"

namespace vantrel {

CaptureDeviceCache::CaptureDeviceCache(ScanFunction scan) : scan_(std::move(scan)) { Refresh(); }

CaptureDeviceCache::~CaptureDeviceCache() {
  if (thread_.joinable()) thread_.join();
}

void CaptureDeviceCache::Refresh() {
  {
    std::lock_guard lock(lock_);
    if (scanning_) return;
    scanning_ = true;
  }
  // The previous scan has finished (scanning_ was clear): its join is immediate.
  if (thread_.joinable()) thread_.join();
  try {
    thread_ = std::thread([this] { Scan(); });
  } catch (const std::system_error& e) {
    LogWarn("devices", std::string("no thread for the device scan, scanning here: ") + e.what());
    Scan();
  }
}

void CaptureDeviceCache::Scan() {
  std::vector<CaptureDeviceInfo> devices = scan_();
  if (devices.empty()) devices.push_back({kToneDeviceName, "Test Tone"});
  {
    std::lock_guard lock(lock_);
    devices_ = std::move(devices);
    scanning_ = false;
  }
  scanned_.notify_all();
}

std::vector<CaptureDeviceInfo> CaptureDeviceCache::Get() {
  std::unique_lock lock(lock_);
  scanned_.wait(lock, [this] { return devices_.has_value(); });
  return *devices_;
}

bool CaptureDeviceCache::HasSoundInput() {
  const auto devices = Get();
  return !(devices.size() == 1 && devices.front().name == kToneDeviceName);
}

}  // namespace vantrel
