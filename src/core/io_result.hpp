#pragma once

namespace vantrel {

// How a send, a TLS handshake or an output's WriteFrame ended. A count travels next to the status, so no
// count can be mistaken for a stop.
enum class IoStatus {
  kOk,           // done; bytes is the count
  kFailed,       // error, closed connection or time-out
  kStopped,      // the stop signal was seen
  kInterrupted,  // the caller's own interrupt (an output's Release) was seen
};

struct IoResult {
  IoStatus status = IoStatus::kFailed;
  int bytes = 0;

  static IoResult Done(int count) { return {IoStatus::kOk, count}; }
  static IoResult Failed() { return {IoStatus::kFailed, 0}; }
  static IoResult Stopped() { return {IoStatus::kStopped, 0}; }
  static IoResult Interrupted() { return {IoStatus::kInterrupted, 0}; }
  bool ok() const { return status == IoStatus::kOk; }
  bool failed() const { return status == IoStatus::kFailed; }
  bool operator==(const IoResult&) const = default;
};

}  // namespace vantrel
