#pragma once

#include <string>

namespace vantrel {

// How the threaded title sources hand what they found to the main window.
// Called on the source's own thread; the implementation delivers each call,
// in order, on the main thread with its own copy of the text.
class TitleSourceLink {
 public:
  virtual ~TitleSourceLink() = default;
  // One raw serial record (without its record-end byte).
  virtual void PostSerialRecord(const std::string& record) = 0;
  // A composed title from the TCP feed (may be empty).
  virtual void PostTcpTitle(const std::string& title) = 0;
  // A composed title from the HTTP poll.
  virtual void PostHttpTitle(const std::string& title) = 0;
  // The TCP feed lost its client: 0 a receive could not be started, 1 the
  // length was short, 2 the record body was short (3: the record was
  // malformed). A report for the log only.
  virtual void PostTcpFailure(int kind) = 0;
};

}  // namespace vantrel
