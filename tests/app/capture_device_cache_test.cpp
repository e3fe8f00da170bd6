#include "app/capture_device_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantrel {
namespace {

// A scan that lists "card<N>" for its N-th run and, once blocked, holds every
// later run until released.
class GatedScan {
 public:
  std::vector<CaptureDeviceInfo> operator()() {
    const int run = ++runs;
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
    return {{"card" + std::to_string(run), "Card"}, {kToneDeviceName, "Tone"}};
  }
  void Set(bool isOpen) {
    {
      std::lock_guard lock(mutex);
      open = isOpen;
    }
    cv.notify_all();
  }
  std::atomic<int> runs{0};
  std::mutex mutex;
  std::condition_variable cv;
  bool open = true;
};

bool WaitUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(CaptureDeviceCacheTest, RefreshNeverWaitsAndTheNextGetSeesTheNewList) {
  GatedScan scan;
  CaptureDeviceCache cache([&] { return scan(); });
  EXPECT_EQ(cache.Get().front().name, "card1");  // the first list is waited for
  EXPECT_TRUE(cache.HasSoundInput());

  scan.Set(false);  // the next scan hangs
  cache.Refresh();
  ASSERT_TRUE(WaitUntil([&] { return scan.runs.load() == 2; }));
  cache.Refresh();                               // one scan at a time
  EXPECT_EQ(cache.Get().front().name, "card1");  // the old list while scanning
  EXPECT_EQ(scan.runs.load(), 2);

  scan.Set(true);
  ASSERT_TRUE(WaitUntil([&] { return cache.Get().front().name == "card2"; }));
  cache.Refresh();
  ASSERT_TRUE(WaitUntil([&] { return cache.Get().front().name == "card3"; }));
}

TEST(CaptureDeviceCacheTest, ToneOnlyMeansNoSoundInput) {
  CaptureDeviceCache toneOnly([] { return std::vector<CaptureDeviceInfo>{{kToneDeviceName, "Tone"}}; });
  EXPECT_FALSE(toneOnly.HasSoundInput());
  CaptureDeviceCache empty([] { return std::vector<CaptureDeviceInfo>{}; });
  ASSERT_EQ(empty.Get().size(), 1u);  // never empty: the tone is always there
  EXPECT_EQ(empty.Get().front().name, kToneDeviceName);
}

}  // namespace
}  // namespace vantrel
