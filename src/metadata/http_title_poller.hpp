#pragma once

#include <cstdint>
#include <string>

#include "metadata/source_thread.hpp"

namespace vantrel {

class Event;
class TitleSourceLink;

// Source 5 ("HTTP - OtsDJ"): polls the status page of a playout system every
// 15 s on a thread of its own and posts each title it finds. Every failure
// skips that poll silently (the detail goes to the log).
// Owner's thread: Start, Stop; titles arrive through the TitleSourceLink.
class HttpTitlePoller {
 public:
  static constexpr int kPeriodMs = 15000;
  static constexpr int kStepLimitMs = 10000;   // each: lookup and connect, send, the answer
  static constexpr int kResponseBytes = 1024;  // the answer is cut at one byte less

  explicit HttpTitlePoller(TitleSourceLink& link, int periodMs = kPeriodMs) : link_(link), periodMs_(periodMs) {}
  ~HttpTitlePoller() { Stop(); }
  HttpTitlePoller(const HttpTitlePoller&) = delete;
  HttpTitlePoller& operator=(const HttpTitlePoller&) = delete;

  // server: the 8-bit host text (every "http://" is removed here).
  void Start(const std::string& server, std::uint16_t port);
  void Stop();

  // One poll: connect, send the request, take the first piece of the answer.
  // Empty when the poll failed; stopped tells whether the stop event ended it.
  static std::string PollOnce(const std::string& host, std::uint16_t port, Event& stopEvent, bool& stopped);

 private:
  void PollLoop(const std::string& host, std::uint16_t port);

  TitleSourceLink& link_;
  int periodMs_;
  SourceThread thread_;
};

}  // namespace vantrel
