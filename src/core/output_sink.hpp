#pragma once

#include <cstdint>
#include <string>

#include "core/io_result.hpp"

namespace vantrel {

// The interface every output offers to the session and the encoder.
// All calls come from the session thread. The session owns the output:
// teardown is Close(), then Release() (which stops the output's own worker
// thread, if it has one), then destruction.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void Close() = 0;
  // Sends one encoded chunk. Failed means the output is broken (the session
  // restarts); any other status, a send cut short by a stop included, lets
  // the caller go on.
  virtual IoResult WriteFrame(const std::uint8_t* data, int length) = 0;
  // Before the frames of one capture buffer: true when the next buffer's
  // frames follow at once (its delivery group goes on), so an output may
  // hold these back and send the group in one go; false for the last buffer
  // of a group, whose frames must go out now. Outputs may ignore it.
  virtual void SetMoreFollows(bool /*more*/) {}
  // Why the last WriteFrame failed, in words for the operator; empty when the
  // output has nothing more to say than that sending failed.
  virtual std::string WriteFailure() const { return {}; }
  virtual void Tick() {}
  // Publishes a title (UTF-8 bytes, no terminator needed). A title that
  // cannot go out is logged by the output; the stream goes on.
  virtual void SendTitle(const std::string& text) = 0;
  virtual void Release() = 0;
};

}  // namespace vantrel
