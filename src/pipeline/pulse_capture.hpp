#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/capture_device.hpp"

struct pa_mainloop;
struct pa_context;
struct pa_stream;

namespace vantrel {

// Capture from a source of a desktop sound server (PulseAudio, or PipeWire
// through pipewire-pulse) with a record stream in small fragments, so the
// server adds little latency. `source` is the server's source name, or
// "@DEFAULT_SOURCE@" (the server routes the stream and follows the default
// input) or "@DEFAULT_MONITOR@" (the monitor of the default output, followed
// when the default output changes).
//
// A broadcast must not stop because the sound server did: while the server
// or the source is away the device goes on delivering silence at the real
// time pace, says why once (kMsgCaptureNotice), tries again every second and
// says so when the input is back. Open therefore never needs the server.
//
// Session thread: Open/Start/Close; capture thread: FillBuffer and every
// libpulse call in between (the main loop is ours, run inside FillBuffer).
class PulseCapture : public CaptureDevice {
 public:
  explicit PulseCapture(std::string source);
  ~PulseCapture() override;

  const std::string& Source() const { return source_; }

 protected:
  int OpenDevice(const PcmFormat& format, int inputBytes) override;
  int StartDevice() override { return 0; }
  bool FillBuffer(std::uint8_t* data, int bytes) override;
  void CloseDevice() override;

 private:
  using Clock = std::chrono::steady_clock;
  enum class Link : std::uint8_t { kDown, kConnecting, kStreaming };

  // Capture thread.
  void Connect();
  void ConnectStream();
  void Disconnect();
  // Runs the main loop once, waiting at most timeoutMs for an event.
  void Iterate(int timeoutMs);
  // The stream or the server went away: silence from now on.
  void GoDown(const std::string& why);
  void ReportDown(const std::string& why);
  void ReportUp();
  std::string ServerError() const;
  // Zeros owed to the clock since the input went away, at most `room` bytes.
  int SilenceDue(int room);

  // libpulse's callbacks, run by our main loop on the capture thread.
  friend struct PulseCallbacks;

  std::string source_;
  int rate_ = 0;
  int channels_ = 0;
  int frameBytes_ = 0;

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  Link link_ = Link::kDown;
  bool reportedDown_ = false;  // the operator was told the input is away
  bool everUp_ = false;
  std::string defaultSink_;  // followed by @DEFAULT_MONITOR@
  Clock::time_point nextAttempt_;
  Clock::time_point attemptStarted_;
  Clock::time_point lastData_;  // when the server last gave us audio
  // Bytes read from the server, not yet in a buffer.
  std::vector<std::uint8_t> pending_;
  std::size_t pendingAt_ = 0;
  // Silence pacing while the input is away.
  Clock::time_point silenceOrigin_;
  std::int64_t silenceFrames_ = 0;
};

}  // namespace vantrel
