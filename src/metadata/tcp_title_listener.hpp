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
// A record must arrive whole within kRecordLimitMs of its first byte, and a
// new connection from the client replaces one that is between records, so a
// stalled or half-open connection never holds titles back for long.
// Owner's thread: Listen, Stop; titles and failure reports arrive through the
// TitleSourceLink.
class TcpTitleListener {
 public:
  // Failure kinds reported when the client is dropped.
  static constexpr int kFailReceive = 0;
  static constexpr int kFailShortLength = 1;
  static constexpr int kFailShortBody = 2;
  static constexpr int kFailMalformed = 3;
  static constexpr int kRecordLimitMs = 5000;

  explicit TcpTitleListener(TitleSourceLink& link) : link_(link) {}
  ~TcpTitleListener() { Stop(); }
  TcpTitleListener(const TcpTitleListener&) = delete;
  TcpTitleListener& operator=(const TcpTitleListener&) = delete;

  // Binds `bindAddress` (dotted IPv4; empty or 0.0.0.0: every local
  // address) on `port`, listens and starts the thread: 0, or -1 when the
  // socket cannot be set up (the source then stays idle).
  int Listen(const std::string& clientAddress, std::uint16_t port, const std::string& bindAddress = "0.0.0.0");
  void Stop();
  // The port really bound (for port 0).
  std::uint16_t BoundPort() const { return boundPort_; }

 private:
  void Run(const std::string& clientAddress);
  void AcceptPending(const std::string& clientAddress, UniqueFd& candidate);
  // Posts every whole record at the front of `pending` and removes it;
  // returns -1, or the failure kind that ends the connection.
  int TakeRecords(std::string& pending);

  TitleSourceLink& link_;
  UniqueFd listener_;
  std::uint16_t boundPort_ = 0;
  SourceThread thread_;
};

}  // namespace vantrel
