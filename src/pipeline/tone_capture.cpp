#include "pipeline/tone_capture.hpp"

#include <cmath>
#include <numbers>
#include <numeric>

#include "core/result_codes.hpp"

namespace vantrel {

ToneCapture::~ToneCapture() { Close(); }

double ToneCapture::Amplitude() { return 32768.0 * std::pow(10.0, kLevelDb / 20.0); }

int ToneCapture::OpenDevice(const PcmFormat& format, int inputBytes) {
  if (format.samplesPerSec < 1000 || format.samplesPerSec > 192000) return kErrSoundOpen;
  if (inputBytes % (2 * format.channels) != 0) return kErrSoundOpen;
  channels_ = format.channels;
  rate_ = static_cast<int>(format.samplesPerSec);
  // A second holds a whole number of periods, and so does every stretch of
  // rate / gcd(rate, 1000) frames: 441 at 44.1 kHz, 48 at 48 kHz.
  const int frequency = static_cast<int>(kFrequency);
  const int length = rate_ / std::gcd(rate_, frequency);
  const double amplitude = Amplitude();
  table_.resize(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) {
    const double t = static_cast<double>(i) / rate_;
    table_[static_cast<std::size_t>(i)] =
        static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * kFrequency * t)));
  }
  return 0;
}

int ToneCapture::StartDevice() {
  frame_ = 0;
  pacedFrames_ = 0;
  origin_ = Clock::now();
  return 0;
}

bool ToneCapture::FillBuffer(std::uint8_t* data, int bytes) {
  const int frames = bytes / (2 * channels_);
  const std::size_t length = table_.size();
  std::size_t at = static_cast<std::size_t>(frame_ % static_cast<std::int64_t>(length));
  auto* out = reinterpret_cast<std::int16_t*>(data);
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels_; ++c) *out++ = table_[at];
    if (++at == length) at = 0;
  }
  frame_ += frames;

  pacedFrames_ += frames;
  const auto frameTime = [this](std::int64_t n) {
    return origin_ +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(n) / rate_));
  };
  auto due = frameTime(pacedFrames_);
  const auto now = Clock::now();
  if (now - due > std::chrono::duration<double>(static_cast<double>(frames) / rate_)) {
    // More than a buffer late (the session held every buffer): drop the
    // missed time instead of catching up in a burst.
    origin_ = now;
    pacedFrames_ = 0;
    return !StopRequested();
  }
  return SleepUntil(due);
}

}  // namespace vantrel
