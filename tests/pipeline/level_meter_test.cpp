/*
 * Checks the level meter: each Measure call takes one buffer of interleaved 16-bit samples and
 * returns four dBFS values. Slots 0 and 1 are the left and right levels, and slots 2 and 3 are
 * their hold values. Levels fall by a factor of 0.9 per buffer. A hold stays at its peak for 15
 * buffers and then falls at the same rate. Anything that falls below the floor reads -100.
 */
#include "pipeline/level_meter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "pipeline/tone_capture.hpp"
#include "test_support.hpp"

namespace vantrel {
namespace {

std::vector<std::uint8_t> Silence(int frames, int channels) {
  // Two bytes per sample and all bytes zero, so every sample is digital silence.
  return std::vector<std::uint8_t>(static_cast<std::size_t>(frames) * channels * 2, 0);
}

void PutSample(std::vector<std::uint8_t>& buf, std::size_t sampleIndex, std::int16_t v) {
  // Writes the sample in native byte order at interleaved sample index sampleIndex.
  std::memcpy(&buf[sampleIndex * 2], &v, 2);
}

// Turns a linear fraction of full scale into dB, so 1.0 gives 0 and 0.5 gives about -6.02.
float Db(double x) { return static_cast<float>(20.0 * std::log10(x)); }

TEST(LevelMeterTest, SilenceReadsFloorOnAllFourFromTheFirstBuffer) {
  for (int channels : {1, 2}) {
    LevelMeter m;
    const auto buf = Silence(1024, channels);
    for (int i = 0; i < 3; ++i) {
      const LevelRecord r = m.Measure(buf.data(), buf.size(), channels);
      EXPECT_EQ(r, (LevelRecord{-100, -100, -100, -100})) << channels << " channels, buffer " << i;
    }
  }
}

TEST(LevelMeterTest, FullScaleSampleFallsByTheDecayAndHoldsFifteenBuffers) {
  LevelMeter m;
  auto first = Silence(1024, 2);
  // Sample 200 is frame 100, left channel. A magnitude of 32768 is full scale, so the left channel
  // reads 0 dB on buffer 0.
  PutSample(first, 2 * 100, -32768);  // left channel only
  const auto silent = Silence(1024, 2);
  for (int k = 0; k <= 120; ++k) {
    const auto& buf = k == 0 ? first : silent;
    const LevelRecord r = m.Measure(buf.data(), buf.size(), 2);
    SCOPED_TRACE(k);
    // For example, at k = 10 the level is 0.9^10 ≈ 0.349, which is about -9.15 dB.
    const double level = std::pow(0.9, k);
    // The level first drops below 1e-5 at k = 110, so the last buffers read the floor.
    const float expectLevel = level < 1e-5 ? -100.0f : Db(level);
    EXPECT_NEAR(r[0], expectLevel, 1e-3);
    // The hold stays at the peak through buffer 15, then falls by the same
    // factor per buffer.
    const double hold = k <= 15 ? 1.0 : std::pow(0.9, k - 15);
    EXPECT_NEAR(r[2], hold < 1e-5 ? -100.0f : Db(hold), 1e-3);
    EXPECT_EQ(r[1], -100.0f);
    EXPECT_EQ(r[3], -100.0f);
  }
}

TEST(LevelMeterTest, StepBetweenBuffersIsTwentyLogOfTheDecay) {
  LevelMeter m;
  auto first = Silence(256, 1);
  // 16384 is half scale, so the first buffer reads about -6.02 dB.
  PutSample(first, 7, 16384);
  const auto silent = Silence(256, 1);
  const float a = m.Measure(first.data(), first.size(), 1)[0];
  const float b = m.Measure(silent.data(), silent.size(), 1)[0];
  EXPECT_NEAR(a, Db(0.5), 1e-3);
  // Each silent buffer lowers the level by about -0.915 dB.
  EXPECT_NEAR(b - a, 20 * std::log10(0.9), 1e-3);
}

TEST(LevelMeterTest, MonoReportsEqualChannels) {
  LevelMeter m;
  auto buf = Silence(512, 1);
  PutSample(buf, 3, 1000);
  // The level follows the largest magnitude, so 8000 wins over 1000 and the level is about -12.25
  // dB.
  PutSample(buf, 400, -8000);
  for (int i = 0; i < 20; ++i) {
    const auto& in = i == 0 ? buf : Silence(512, 1);
    const LevelRecord r = m.Measure(in.data(), in.size(), 1);
    EXPECT_EQ(r[0], r[1]);
    EXPECT_EQ(r[2], r[3]);
    if (i == 0) {
      EXPECT_NEAR(r[0], Db(8000.0 / 32768.0), 1e-3);
    }
  }
}

TEST(LevelMeterTest, TrailingIncompleteFrameIsIgnored) {
  struct Case {
    int channels;
    std::size_t extraBytes;
  };
  for (const Case c : {Case{2, 2}, Case{2, 3}, Case{1, 1}}) {
    LevelMeter m;
    auto buf = Silence(64, c.channels);
    // Bytes of 0x80 would read as loud samples if a partial frame were counted.
    buf.resize(buf.size() + c.extraBytes, 0x80);  // loud bytes past the last whole frame
    const LevelRecord r = m.Measure(buf.data(), buf.size(), c.channels);
    EXPECT_EQ(r, (LevelRecord{-100, -100, -100, -100})) << c.channels << " + " << c.extraBytes;
  }
}

TEST(LevelMeterTest, TestToneReadsMinusEighteen) {
  LevelMeter m;
  const auto tone = test::TonePcm(44100, 2, 1024);
  const LevelRecord r = m.Measure(tone.data(), tone.size(), 2);
  for (float v : r) EXPECT_NEAR(v, -18.0, 0.05);
  // -18 dBFS of 32768 gives an amplitude of about 4125.
  EXPECT_NEAR(ToneCapture::Amplitude(), 32768.0 * std::pow(10.0, -18.0 / 20.0), 1e-9);
}

}  // namespace
}  // namespace vantrel
