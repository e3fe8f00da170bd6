/*
 * Turns the dead-air settings into a peak threshold and a frame limit, then classifies each buffer
 * by its largest sample magnitude over all channels. Quiet frames add up until they reach the
 * limit, which raises the alarm once; the first loud buffer clears both the count and the alarm.
 */
#include "pipeline/silence_detector.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vantrel {

// Example: -40 dB gives 32768 × 0.01 = 327.68, rounded up to 328, and 10 s at 48000 Hz gives a
// limit of 480000 frames; zero or negative seconds give 0, which disables the alarm.
void SilenceDetector::Configure(int levelDb, int seconds, int sampleRate) {
  rate_ = std::max(sampleRate, 0);
  limitFrames_ = seconds > 0 ? static_cast<std::int64_t>(seconds) * rate_ : 0;
  // Full scale is 32768; a level of 0 dBFS or more can never be reached by
  // quiet, so every buffer is quiet then.
  threshold_ = static_cast<int>(std::ceil(32768.0 * std::pow(10.0, std::min(levelDb, 0) / 20.0)));
  // Reconfiguring starts the count afresh and drops a raised alarm without reporting kAudioBack.
  quietFrames_ = 0;
  alarmed_ = false;
}

SilenceDetector::Change SilenceDetector::Feed(const std::uint8_t* samples, std::size_t byteCount, int channels) {
  if (!Enabled() || channels <= 0) return Change::kNone;
  // A partial frame at the end is left out of both the peak and the quiet count.
  const std::size_t frames = byteCount / 2 / static_cast<std::size_t>(channels);
  const std::size_t count = frames * static_cast<std::size_t>(channels);
  int peak = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::int16_t s;
    std::memcpy(&s, samples + 2 * i, 2);
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  if (peak >= threshold_) {
    quietFrames_ = 0;
    if (!alarmed_) return Change::kNone;
    alarmed_ = false;
    return Change::kAudioBack;
  }
  quietFrames_ += static_cast<std::int64_t>(frames);
  if (alarmed_ || quietFrames_ < limitFrames_) return Change::kNone;
  alarmed_ = true;
  return Change::kSilence;
}

}  // namespace vantrel
