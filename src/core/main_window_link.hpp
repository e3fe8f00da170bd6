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
  // The multicast session description was written to path (before the
  // status that puts the stream on air). Not posted when it could not be.
  virtual void PostSessionDescription(const std::string& /*path*/) {}
  virtual void PostError(int code) = 0;
  // Status 4 carries the stream address text, status 6 the port in param.
  virtual void PostStatus(int code, long param, const std::string& text) = 0;
  // A new non-empty title was accepted by the session (UTF-8).
  virtual void PostTitle(const std::string& title) = 0;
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
