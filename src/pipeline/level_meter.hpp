#pragma once

#include <cstddef>
#include <cstdint>

#include "core/main_window_link.hpp"

namespace vantrel {

// Peak meter with fall and hold for the two front-panel meters. Each buffer
// yields the peak since the previous one, carried over with a fall of 0.9 per
// buffer, and a hold marker that keeps the highest peak for 15 buffers before
// it falls the same way. Values below 1e-5 of full scale read -100 dB. The
// state lives as long as the session and survives restarts.
// Session thread only.
class LevelMeter {
 public:
  static constexpr float kSampleScale = 1.0f / 32768.0f;
  static constexpr float kDecay = 0.9f;
  static constexpr int kHoldBuffers = 15;
  static constexpr float kFloor = 1e-5f;
  static constexpr float kSilenceDb = -100.0f;

  // samples: 16-bit interleaved PCM (left first); a trailing incomplete frame
  // is ignored. Returns {dBL, dBR, dBHoldL, dBHoldR}.
  LevelRecord Measure(const std::uint8_t* samples, std::size_t byteCount, int channels);

 private:
  float levelL_ = 0, holdL_ = 0, levelR_ = 0, holdR_ = 0;
  int holdCountL_ = 0, holdCountR_ = 0;
};

}  // namespace vantrel
