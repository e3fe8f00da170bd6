#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "pipeline/stream_session.hpp"

namespace vantrel {

class SourceConnection;

// The session of the HTTP-family methods (SHOUTcast 3/4, Icecast2 5,
// Ultravox 3 6): connects the matching source, logs in, describes the stream
// and attaches the source as the encoder's output. Every failed step ends in
// a retry notice and the session starts over; only Stop ends the retries.
// Connect runs on the session thread. Made with
// MakeSession<HttpStreamSession>(mainWindow).
class HttpStreamSession : public StreamSession {
 public:
  HttpStreamSession(Key key, MainWindowLink& mainWindow) : StreamSession(key, mainWindow) {}

  // The time a connection may take before the attempt is given up.
  static constexpr int kConnectLimitMs = 20000;
  // How often a pending connect is looked at.
  static constexpr int kConnectPollMs = 10;
  // The pause after a refused step (refused connect, failed lookup, refused
  // login or stream description) before the next attempt.
  static constexpr int kRefusedPauseMs = 1000;
  // A stream over TCP has no timing of its own and its listeners buffer
  // seconds, so the capture hands over about a tenth of a second at a time:
  // a few buffers encoded and sent back to back per wake-up instead of one.
  static constexpr std::chrono::milliseconds kCaptureDeliveryWindow{100};

 protected:
  int Connect() override;
  // Makes the source for the method; null for a method without one.
  virtual std::unique_ptr<SourceConnection> CreateSource();
  std::chrono::milliseconds CaptureDeliveryWindow() const override { return kCaptureDeliveryWindow; }

 private:
  // Ends the attempt: logs the detail, pauses a second after a refused step
  // (stop ends the thread), then posts the detail and the retry notice.
  int GiveUp(std::unique_ptr<SourceConnection> source, bool pause, const std::string& detail);

  std::string lastDetail_;  // session thread only
};

}  // namespace vantrel
