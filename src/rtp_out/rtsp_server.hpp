#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/event.hpp"
#include "core/unique_fd.hpp"
#include "rtp_out/server_request.hpp"

namespace vantrel {

// The internal RTSP server's control side: a listening socket with its accept
// thread, and control connections served by epoll workers (one per
// processor, one outstanding operation per connection through EPOLLONESHOT).
// Requests record, pause and resume players in the output's listener table;
// media and reports leave through the output's own UDP sockets.
//
// Threads: StartServer and Stop are called by the owner (the session
// thread); requests are handled on the workers.
class RtspServer {
 public:
  RtspServer();
  ~RtspServer();
  RtspServer(const RtspServer&) = delete;
  RtspServer& operator=(const RtspServer&) = delete;

  // Listens on 554, else on config.port, else on a port the system assigns,
  // and starts serving. description is served on every DESCRIBE; ssrc and
  // mediaPorts (track 1 RTP, RTCP, track 2 RTP, RTCP) are the output's, and
  // so is listeners, which must outlive the server. Returns the port in use,
  // or -1 (listening socket, epoll or threads could not be had).
  int StartServer(const ServerConfig& config, std::uint32_t ssrc, const std::string& description,
                  ListenerTable& listeners, const std::array<std::uint16_t, 4>& mediaPorts);
  // Ends the accept thread and the workers, closes every control connection
  // and frees its state. Safe to call more than once.
  void Stop();

  ServerState& State() { return state_; }
  int ConnectionCount() const { return state_.connectionCount.load(); }
  std::uint16_t Port() const { return state_.listenPort; }

  // Tests listen on the loopback address instead of every address.
  void SetBindAddress(in_addr address) { bindAddress_ = address; }

 private:
  struct Connection;
  void AcceptLoop();
  void WorkerLoop();
  void Serve(Connection* c);
  // The steps of one turn; true when the connection is to be closed.
  bool Receive(Connection* c);
  bool Send(Connection* c);
  // False when the connection could not be armed again.
  bool Rearm(Connection* c, std::uint32_t events);
  void CloseConnection(Connection* c);
  int Listen(std::uint16_t port);

  ServerState state_;
  in_addr bindAddress_{htonl(INADDR_ANY)};
  UniqueFd listen_;
  UniqueFd epoll_;
  UniqueFd workerStop_;  // eventfd: readable once the workers are to end
  Event interruptEvent{true};
  std::thread acceptThread_;
  std::vector<std::thread> workers_;
  std::mutex connectionsLock_;
  std::unordered_map<Connection*, std::unique_ptr<Connection>> connections_;
};

}  // namespace vantrel
