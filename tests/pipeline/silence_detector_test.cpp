/*
 * Checks the silence detector, which is set with a threshold in dBFS, a duration in seconds and a
 * frame rate. It is then fed one buffer at a time. Feed counts quiet frames across buffers and
 * reports a change only once: kSilence when the count reaches the duration, and kAudioBack on the
 * first loud buffer after that. A buffer counts as loud if either channel's peak is at or above
 * the threshold, and a loud buffer restarts the count.
 */
#include "pipeline/silence_detector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vantrel {
namespace {

constexpr int kRate = 1000;  // 1000 frames a second keeps the counts readable

// A buffer of `frames` frames whose left and right peaks are the given
// magnitudes (one sample each, the rest zero).
std::vector<std::uint8_t> Buffer(int frames, int channels, int left, int right) {
  // Each frame holds channels 16-bit samples.
  std::vector<std::uint8_t> b(static_cast<std::size_t>(frames * channels * 2), 0);
  auto put = [&](std::size_t sample, int value) {
    const auto v = static_cast<std::int16_t>(value);
    std::memcpy(&b[sample * 2], &v, 2);
  };
  // The left peak is stored as a negative sample. A magnitude of 32768 casts to -32768, the
  // full-scale negative value.
  put(static_cast<std::size_t>(frames / 2 * channels), -left);
  // Offset 1 within a stereo frame is the right channel. Mono buffers carry only the left peak.
  if (channels == 2) put(static_cast<std::size_t>(frames / 3 * channels + 1), right);
  return b;
}

// At -51 dBFS this gives 92 and at -49 dBFS it gives 116. The -50 dBFS threshold lies near 103.6,
// between the two.
int Magnitude(double dbfs) { return static_cast<int>(std::lround(32768.0 * std::pow(10.0, dbfs / 20.0))); }

// The change each buffer of a run reports: buffers of 250 ms, an alarm after
// 1 s below -50 dBFS.
TEST(SilenceDetectorTest, ReportsSilenceAfterTheSetTimeAndAudioAtTheFirstLoudBuffer) {
  using C = SilenceDetector::Change;
  struct Step {
    int left, right;  // peaks in sample units
    C expected;
  };
  const int below = Magnitude(-51), above = Magnitude(-49);
  struct Case {
    const char* name;
    int channels;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"quiet one second, then loud",
       2,
       {{0, 0, C::kNone},
        {0, 0, C::kNone},
        {0, 0, C::kNone},
        {0, 0, C::kSilence},
        {0, 0, C::kNone},
        {above, 0, C::kAudioBack},
        {0, 0, C::kNone}}},
      {"just below the level is quiet",
       2,
       {{below, below, C::kNone}, {below, below, C::kNone}, {below, below, C::kNone}, {below, below, C::kSilence}}},
      {"one loud channel keeps the alarm off",
       2,
       {{0, above, C::kNone}, {0, above, C::kNone}, {0, above, C::kNone}, {0, above, C::kNone}, {0, above, C::kNone}}},
      {"a loud buffer starts the count again",
       2,
       {{0, 0, C::kNone},
        {0, 0, C::kNone},
        {0, 0, C::kNone},
        {above, above, C::kNone},
        {0, 0, C::kNone},
        {0, 0, C::kNone},
        {0, 0, C::kNone},
        {0, 0, C::kSilence}}},
      {"mono",
       1,
       {{0, 0, C::kNone}, {0, 0, C::kNone}, {0, 0, C::kNone}, {0, 0, C::kSilence}, {above, 0, C::kAudioBack}}},
      {"full-scale negative sample is loud",
       2,
       {{0, 0, C::kNone}, {0, 0, C::kNone}, {0, 0, C::kNone}, {0, 0, C::kSilence}, {32768, 0, C::kAudioBack}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SilenceDetector d;
    // With 250-frame buffers at 1000 frames a second, the 1000 quiet frames needed are reached on
    // the fourth buffer.
    d.Configure(-50, 1, kRate);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto b = Buffer(250, c.channels, c.steps[i].left, c.steps[i].right);
      EXPECT_EQ(d.Feed(b.data(), b.size(), c.channels), c.steps[i].expected) << "buffer " << i;
    }
  }
}

TEST(SilenceDetectorTest, ZeroSecondsIsOffAndTheQuietTimeIsCounted) {
  SilenceDetector off;
  // A duration of zero seconds turns the alarm off, however long the quiet lasts.
  off.Configure(-50, 0, kRate);
  const auto quiet = Buffer(1000, 2, 0, 0);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(off.Feed(quiet.data(), quiet.size(), 2), SilenceDetector::Change::kNone);
  EXPECT_FALSE(off.Silent());

  SilenceDetector on;
  on.Configure(-50, 15, kRate);
  // Each buffer is 1000 frames, one second, so 14 buffers make 14 quiet seconds.
  for (int i = 0; i < 14; ++i) on.Feed(quiet.data(), quiet.size(), 2);
  EXPECT_FALSE(on.Silent());
  EXPECT_EQ(on.QuietSeconds(), 14);
  // The fifteenth quiet second reaches the set time, so this Feed reports kSilence.
  EXPECT_EQ(on.Feed(quiet.data(), quiet.size(), 2), SilenceDetector::Change::kSilence);
  EXPECT_EQ(on.QuietSeconds(), 15);
  EXPECT_TRUE(on.Silent());
}

}  // namespace
}  // namespace vantrel
