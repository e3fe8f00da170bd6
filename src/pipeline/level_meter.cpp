/*
 * Computes per-channel peak levels from 16-bit PCM, keeping a level, a hold value and a hold
 * counter per channel between calls. Track raises them sample by sample, and Publish converts them
 * to dB and then applies one buffer's fall. Mono input fills only the left state and copies it to
 * the right, so both meters agree.
 */
#include "pipeline/level_meter.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vantrel {

namespace {

inline void Track(float x, float& level, float& hold, int& holdCount) {
  if (x > level) level = x;
  if (level > hold) {
    hold = level;
    holdCount = LevelMeter::kHoldBuffers;
  }
}

// Example: a full-scale sample of 1.0 reads 0 dB and 0.5 about -6 dB; below 1e-5 the log is
// skipped.
inline float ToDb(float x) { return x < LevelMeter::kFloor ? LevelMeter::kSilenceDb : 20.0f * std::log10(x); }

// Publishes level and hold, then applies this buffer's fall.
inline void Publish(float& level, float& hold, int& holdCount, float& dbLevel, float& dbHold) {
  dbLevel = ToDb(level);
  level *= LevelMeter::kDecay;
  dbHold = ToDb(hold);
  if (holdCount > 0) {
    --holdCount;
  } else {
    hold *= LevelMeter::kDecay;
  }
}

inline float SampleAt(const std::uint8_t* p) {
  std::int16_t s;
  std::memcpy(&s, p, sizeof s);
  // The absolute value is taken as int, so -32768 becomes 32768 and scales to exactly 1.0.
  return static_cast<float>(std::abs(static_cast<int>(s))) * LevelMeter::kSampleScale;
}

}  // namespace

LevelRecord LevelMeter::Measure(const std::uint8_t* samples, std::size_t byteCount, int channels) {
  const bool stereo = channels >= 2;
  // A channel count below 1 counts as one, so frameBytes is never zero.
  const std::size_t frameBytes = 2u * static_cast<std::size_t>(channels < 1 ? 1 : channels);
  const std::size_t frames = byteCount / frameBytes;
  for (std::size_t i = 0; i < frames; ++i) {
    const std::uint8_t* frame = samples + i * frameBytes;
    Track(SampleAt(frame), levelL_, holdL_, holdCountL_);
    if (stereo) Track(SampleAt(frame + 2), levelR_, holdR_, holdCountR_);
  }
  if (!stereo) {
    levelR_ = levelL_;
    holdR_ = holdL_;
    holdCountR_ = holdCountL_;
  }
  LevelRecord r{};
  Publish(levelL_, holdL_, holdCountL_, r[0], r[2]);
  if (stereo) {
    Publish(levelR_, holdR_, holdCountR_, r[1], r[3]);
  } else {
    r[1] = r[0];
    r[3] = r[2];
    levelR_ = levelL_;
    holdR_ = holdL_;
    holdCountR_ = holdCountL_;
  }
  return r;
}

}  // namespace vantrel
