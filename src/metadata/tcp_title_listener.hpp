#pragma once

#include <cstdint>
#include <string>

#include "core/unique_fd.hpp"
#include "metadata/source_thread.hpp"

namespace vantrel {

class TitleSourceLink;

// Source 6 ("Ethernet/TCP - NexGen"): listens on a TCP port, keeps the one
// connection that comes from the configured client address (closing every
// other), and reads binary title records from it on a thread of its own.
// Owner's thread: Listen, Stop; titles and failure reports arrive through the
// TitleSourceLink.
class TcpTitleListener {
 public:
  // Failure kinds reported when the client is dropped.
  static constexpr int kFailReceive = 0;
  static constexpr int kFailShortLength = 1;
  static constexpr int kFailShortBody = 2;
  static constexpr int kFailMalformed = 3;
  static constexpr int kAcceptPollMs = 100;

  explicit TcpTitleListener(TitleSourceLink& link) : link_(link) {}
  ~TcpTitleListener() { Stop(); }
  TcpTitleListener(const TcpTitleListener&) = delete;
  TcpTitleListener& operator=(const TcpTitleListener&) = delete;

  // Binds every local address on `port`, listens and starts the thread:
  // 0, or -1 when the socket cannot be set up (the source then stays idle).
  // `bindAddress` is for tests; the source itself listens on 0.0.0.0.
  int Listen(const std::string& clientAddress, std::uint16_t port, const std::string& bindAddress = "0.0.0.0");
  void Stop();
  // The port really bound (for port 0).
  std::uint16_t BoundPort() const { return boundPort_; }

 private:
  void Run(const std::string& clientAddress);
  // Reads records from the kept client until it fails (returns the kind) or
  // the stop event is seen (returns -1).
  int ReadRecords(int client);

  TitleSourceLink& link_;
  UniqueFd listener_;
  std::uint16_t boundPort_ = 0;
  SourceThread thread_;
};

}  // namespace vantrel
