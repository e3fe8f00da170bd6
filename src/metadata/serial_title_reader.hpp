#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "core/unique_fd.hpp"
#include "metadata/source_thread.hpp"

namespace vantrel {

class TitleSourceLink;

// Collects serial bytes into records: zero bytes are ignored, the record-end
// byte closes a record, and a record that reaches 1024 bytes starts over at
// the beginning (the bytes so far are dropped). Pure; one thread.
class SerialRecordCollector {
 public:
  static constexpr std::size_t kBufferBytes = 1024;

  explicit SerialRecordCollector(char recordEnd) : recordEnd_(recordEnd) {}
  // The finished record when `byte` ends one.
  std::optional<std::string> Feed(char byte);

 private:
  char recordEnd_;
  std::array<char, kBufferBytes> buffer_{};
  std::size_t position_ = 0;
};

// Sources 3 and 4: reads title records from a serial port (9600 8N1) on a
// thread of its own and posts each record to the main window. "Com Port" n
// is /dev/ttyS(n-1); the environment variable VANTREL_SERIAL_DEVICE, when
// set, names the device instead (whatever the port number).
// Owner's thread: Open, Stop; records arrive through the TitleSourceLink.
class SerialTitleReader {
 public:
  // Open failures (LastError).
  static constexpr int kPortNotFound = -198;
  static constexpr int kAccessDenied = -197;
  static constexpr int kOtherFailure = -190;

  explicit SerialTitleReader(TitleSourceLink& link) : link_(link) {}
  ~SerialTitleReader() { Stop(); }
  SerialTitleReader(const SerialTitleReader&) = delete;
  SerialTitleReader& operator=(const SerialTitleReader&) = delete;

  // Opens the port and starts the reader thread: 1 on success, 0 on failure
  // (LastError says why). baudIndex: 0 2400, 1 4800, 2 9600.
  int Open(int portNumber, char recordEnd, int baudIndex);
  // Stops the thread and closes the port.
  void Stop();

  int LastError() const { return lastError_; }
  static std::string DevicePath(int portNumber);

 private:
  void ReadLoop(char recordEnd);

  TitleSourceLink& link_;
  UniqueFd port_;
  int lastError_ = 0;
  SourceThread thread_;
};

}  // namespace vantrel
