#include "pipeline/tone_capture.hpp"

#include <cmath>
#include <numbers>

#include "core/result_codes.hpp"

namespace vantrel {

ToneCapture::~ToneCapture() { Close(); }

double ToneCapture::Amplitude() { return 32768.0 * std::pow(10.0, kLevelDb / 20.0); }

int ToneCapture::OpenDevice(const PcmFormat& format, int inputBytes) {
  if (format.samplesPerSec < 1000 || format.samplesPerSec > 192000) return kErrSoundOpen;
  if (inputBytes % (2 * format.channels) != 0) return kErrSoundOpen;
  channels_ = format.channels;
  rate_ = static_cast<int>(format.samplesPerSec);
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
  const double amplitude = Amplitude();
  auto* out = reinterpret_cast<std::int16_t*>(data);
  for (int i = 0; i < frames; ++i, ++frame_) {
    // The phase is taken from the frame number modulo one second, which is a
    // whole number of periods, so rounding never accumulates.
    const double t = static_cast<double>(frame_ % rate_) / rate_;
    const auto v =
        static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * kFrequency * t)));
    for (int c = 0; c < channels_; ++c) *out++ = v;
  }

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
