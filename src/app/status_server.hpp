#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vantrel {

class StatusBoard;

// Where --status-listen asks to listen: "PORT" or "ADDRESS:PORT" ("[v6]:PORT"
// for IPv6). A bare port listens on loopback only.
struct ListenAddress {
  std::string host;
  int port = 0;
};
std::optional<ListenAddress> ParseListenAddress(const std::string& text);

// The status endpoint: GET /status (JSON) and GET /metrics (Prometheus text
// format) read from a StatusBoard, served by cpp-httplib on threads of its
// own. Nothing else is answered but 404 (405 for other methods). Started and
// stopped on the main thread.
class StatusServer {
 public:
  explicit StatusServer(const StatusBoard& board);
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  // Binds and starts serving; false (with why) when the address cannot be
  // bound.
  bool Start(const ListenAddress& where, std::string* why);
  void Stop();
  int Port() const { return port_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace vantrel
