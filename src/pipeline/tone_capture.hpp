#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "pipeline/capture_device.hpp"

namespace vantrel {

// The built-in test tone: a 1 kHz sine at -18 dBFS on every channel, offered
// where a machine has no sound input and used by tests. Buffers are paced in
// real time against an absolute clock, so the stream neither drifts nor
// bursts; a consumer that was held up gets the backlog the ring holds, and
// beyond that the missed time is dropped, as a sound card would drop it. The
// samples come from a table of one repeating stretch of the tone (a whole
// number of periods), made at Open. Self-timed: everything runs on the
// session thread, which wakes once per buffer (or per delivery group).
class ToneCapture : public CaptureDevice {
 public:
  static constexpr double kFrequency = 1000.0;
  static constexpr double kLevelDb = -18.0;

  ToneCapture() = default;
  ~ToneCapture() override;

  // Peak sample value of the tone.
  static double Amplitude();

 protected:
  using Clock = std::chrono::steady_clock;

  int OpenDevice(const PcmFormat& format, int inputBytes) override;
  int StartDevice() override;
  void CloseDevice() override {}
  bool SelfTimed() const override { return true; }
  Generated GenerateBuffer(std::uint8_t* data, int bytes, bool resync) override;

 private:
  int channels_ = 0;
  int rate_ = 0;
  std::vector<std::int16_t> table_;  // one repeating stretch, one value per frame
  std::int64_t frame_ = 0;           // frames generated since start
  std::int64_t pacedFrames_ = 0;     // frames accounted to the clock since origin_
  Clock::time_point origin_;
};

}  // namespace vantrel
