#include "pipeline/tone_capture.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <numeric>

#include "core/result_codes.hpp"

namespace vantrel {

namespace {

// Test builds only: VANTREL_TEST_TONE_QUIET_MS=FROM-TO makes the tone silent
// (zero samples) from FROM to TO ms after the first tone of the process
// started, so the end-to-end tests can take the input quiet and back.
bool QuietForTests() {
#ifdef VANTREL_TEST_HOOKS
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point first = Clock::now();
  static const std::pair<long, long> window = [] {
    const char* value = std::getenv("VANTREL_TEST_TONE_QUIET_MS");
    if (value == nullptr) return std::pair<long, long>{-1, -1};
    char* end = nullptr;
    const long from = std::strtol(value, &end, 10);
    const long to = (end != nullptr && *end == '-') ? std::strtol(end + 1, nullptr, 10) : -1;
    return std::pair<long, long>{from, to};
  }();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first).count();
  return ms >= window.first && ms < window.second;
#else
  return false;
#endif
}

}  // namespace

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

CaptureDevice::Generated ToneCapture::GenerateBuffer(std::uint8_t* data, int bytes, bool resync) {
  const int frames = bytes / (2 * channels_);
  const std::size_t length = table_.size();
  std::size_t at = static_cast<std::size_t>(frame_ % static_cast<std::int64_t>(length));
  auto* out = reinterpret_cast<std::int16_t*>(data);
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels_; ++c) *out++ = table_[at];
    if (++at == length) at = 0;
  }
  frame_ += frames;
  if (QuietForTests()) std::memset(data, 0, static_cast<std::size_t>(frames) * 2 * static_cast<std::size_t>(channels_));

  const auto duration = [this](std::int64_t n) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(n) / rate_));
  };
  if (resync) {
    // The ring was full and time went by unrecorded: this buffer is due now
    // and the schedule goes on from here.
    pacedFrames_ = frames;
    origin_ = Clock::now() - duration(frames);
  } else {
    pacedFrames_ += frames;
  }
  // With a delivery group, every buffer of a group is handed over when the
  // group's last frame is due.
  const std::int64_t group = static_cast<std::int64_t>(frames) * DeliveryGroup();
  return {origin_ + duration((pacedFrames_ + group - 1) / group * group), pacedFrames_ % group == 0};
}

}  // namespace vantrel
