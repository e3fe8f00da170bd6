#pragma once

#include <cstddef>
#include <cstdint>

namespace vantrel {

// The dead-air alarm: tells when both channels of the input have stayed
// below a level for a number of seconds, and when sound comes back. It
// measures the plain peak of each buffer (the meters' fall and hold would
// keep a level up for a while after the sound stopped). Session thread only.
class SilenceDetector {
 public:
  enum class Change { kNone, kSilence, kAudioBack };

  // levelDb: dBFS (below 0); seconds: how long the input must stay below it,
  // 0 switches the alarm off.
  void Configure(int levelDb, int seconds, int sampleRate);
  bool Enabled() const { return limitFrames_ > 0; }

  // One buffer of 16-bit interleaved PCM. kSilence once the quiet has lasted
  // the set time, kAudioBack at the first loud buffer after that.
  Change Feed(const std::uint8_t* samples, std::size_t byteCount, int channels);
  bool Silent() const { return alarmed_; }
  // How long the input has been quiet, in whole seconds.
  int QuietSeconds() const { return rate_ > 0 ? static_cast<int>(quietFrames_ / rate_) : 0; }

 private:
  int threshold_ = 0;  // peak magnitude at or above which the input is loud
  std::int64_t limitFrames_ = 0;
  std::int64_t quietFrames_ = 0;
  int rate_ = 0;
  bool alarmed_ = false;
};

}  // namespace vantrel
