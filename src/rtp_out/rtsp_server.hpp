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

// Creates the four UDP sockets of the internal server, each bound to port 0
// of the given address: the first again until its port is even, then the
// other three as they come. Ports in order: track 1 RTP, track 1 RTCP,
// track 2 RTP, track 2 RTCP. Returns 0, or -1 when a socket cannot be made.
int OpenMediaSockets(std::array<UniqueFd, 4>& sockets, std::array<std::uint16_t, 4>& ports,
                     in_addr address = in_addr{htonl(INADDR_ANY)});

// The internal RTSP server: a listening socket with its accept thread,
// control connections served by epoll workers (one per processor, one
// outstanding operation per connection through EPOLLONESHOT), the listener
// table, and the UDP sockets media and reports leave through.
//
// Threads: StartServer, Stop, SendToListeners and SendReports are called by
// the owner (the session thread); requests are handled on the workers.
class RtspServer {
 public:
  RtspServer();
  ~RtspServer();
  RtspServer(const RtspServer&) = delete;
  RtspServer& operator=(const RtspServer&) = delete;

  // Listens on 554, else on config.port, else on a port the system assigns,
  // and starts serving. description is served on every DESCRIBE; ssrc is the
  // stream's. Returns the port in use, or -1 (UDP sockets, listening socket,
  // epoll or threads could not be had).
  int StartServer(const ServerConfig& config, std::uint32_t ssrc, const std::string& description);
  // Ends the accept thread and the workers, closes every control connection
  // and frees its state. Safe to call more than once.
  void Stop();

  // One datagram to every listener that is not paused, from the track 1 RTP
  // socket; payloadOctets count into the listener's octets when it went out.
  // Returns the result of the last send attempted: 0 when there was none,
  // -1 when it failed, else the bytes sent.
  int SendToListeners(const std::uint8_t* packet, std::size_t length, std::uint32_t payloadOctets);
  // One report to every listener, paused or not, built by build from that
  // listener's counters, from the track 1 RTCP socket.
  void SendReports(const std::function<std::vector<std::uint8_t>(std::uint32_t packets, std::uint32_t octets)>& build);

  ServerState& State() { return state_; }
  int ConnectionCount() const { return state_.connectionCount.load(); }
  std::uint16_t Port() const { return state_.listenPort; }
  const std::array<std::uint16_t, 4>& MediaPorts() const { return state_.serverPorts; }

  // Tests bind to the loopback address instead of every address.
  void SetBindAddress(in_addr address) { bindAddress_ = address; }

 private:
  struct Connection;
  void AcceptLoop();
  void WorkerLoop();
  void Serve(Connection* c);
  void Send(Connection* c);
  void Rearm(Connection* c, std::uint32_t events);
  void CloseConnection(Connection* c);
  int Listen(std::uint16_t port);

  ServerState state_;
  in_addr bindAddress_{htonl(INADDR_ANY)};
  std::array<UniqueFd, 4> media_;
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
