#pragma once

#include <array>
#include <string>

namespace vantrel {

// Four meter values in dB: left level, right level, left hold, right hold.
using LevelRecord = std::array<float, 4>;

// How engine threads talk to the main window. Every call may come from any
// thread; the implementation delivers the calls in order on the main thread.
class MainWindowLink {
 public:
  virtual ~MainWindowLink() = default;
  virtual void PostLevels(const LevelRecord& levels) = 0;
  virtual void PostRetry(int kind) = 0;
  // Why the attempt that a following PostRetry reports failed, in the
  // peer's or the system's words ("refused: \"HTTP/1.0 401 Unauthorized\"").
  // Detail for logs and the headless front end; the window shows only the
  // retry text.
  virtual void PostRetryDetail(const std::string& /*detail*/) {}
  // A multicast stream goes out to group:port (before the status that puts
  // it on air); sdpPath is where its session description was written, empty
  // when it could not be.
  virtual void PostMulticast(const std::string& /*group*/, int /*port*/, const std::string& /*sdpPath*/) {}
  virtual void PostError(int code) = 0;
  // Status 6 (the internal server listens) carries its port in param; the
  // text of status 4 is the stream's web address, for the log-minded.
  virtual void PostStatus(int code, long param, const std::string& text) = 0;
  // A new non-empty title was accepted by the session (UTF-8).
  virtual void PostTitle(const std::string& title) = 0;
  // The sound input went away (away true: the stream goes on with silence)
  // or came back; text says which input and why.
  virtual void PostInputNotice(bool /*away*/, const std::string& /*text*/) {}
  // The session thread has ended (its last notice): the owner may now join
  // and delete the session without waiting. Links that never drive a real
  // session may ignore it.
  virtual void PostSessionEnded() {}
  // The dead-air alarm: the input has been below the silence level for
  // `seconds` (silent), or sound came back (not silent).
  virtual void PostSilence(bool /*silent*/, int /*seconds*/) {}
  // The recording: a file was started (failed false, text = its path), or
  // writing failed (failed true, text = what went wrong). The stream goes on
  // either way.
  virtual void PostRecording(bool /*failed*/, const std::string& /*text*/) {}
};

}  // namespace vantrel
