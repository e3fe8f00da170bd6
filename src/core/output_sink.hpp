#pragma once

#include <cstdint>
#include <string>

namespace vantrel {

// The interface every output offers to the session and the encoder.
// All calls come from the session thread. The session owns the output:
// teardown is Close(), then Release() (which stops the output's own worker
// thread, if it has one), then destruction.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void Close() = 0;
  // Sends one encoded chunk. Returns -1 on failure, anything else on success.
  virtual int WriteFrame(const std::uint8_t* data, int length) = 0;
  virtual int IsOpen() = 0;
  virtual void EndOfStream() {}
  virtual void Tick() {}
  // Publishes a title (UTF-8 bytes, no terminator needed).
  virtual int SendTitle(const std::string& text) = 0;
  virtual void Release() = 0;
};

}  // namespace vantrel
