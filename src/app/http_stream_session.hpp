#pragma once

#include <chrono>
#include <memory>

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

 protected:
  int Connect() override;
  // Makes the source for the method; null for a method outside 3..6.
  virtual std::unique_ptr<SourceConnection> CreateSource();

 private:
  // A refused step: pause a second (stop ends the thread), then retry.
  int GiveUp(std::unique_ptr<SourceConnection> source, bool pause);
};

}  // namespace vantrel
