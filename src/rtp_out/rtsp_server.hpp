#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "core/unique_fd.hpp"
#include "rtp_out/server_request.hpp"

namespace vantrel {

// The internal RTSP server's control side: a listening socket and the
// players' control connections, all served by one thread over epoll (the
// player slots are few, so one thread is plenty, and it alone opens and
// closes connections). Requests are read incrementally, answered in order,
// and record, pause and resume players in the output's listener table;
// media and reports leave from the session thread through the output's UDP
// sockets or, for RTP over TCP, through each player's bounded link.
//
// Every wait is bounded: a connection that sends no complete request within
// the idle limit is closed, a session heard of neither by RTCP nor by a
// request within the session limit is ended, and a connection beyond the
// player limit is answered "503" and closed at once.
//
// Threads: StartServer and Stop are called by the owner (the session
// thread); everything else runs on the server's thread.
class RtspServer {
 public:
  RtspServer();
  ~RtspServer();
  RtspServer(const RtspServer&) = delete;
  RtspServer& operator=(const RtspServer&) = delete;

  // Listens on 554, else on config.port, else on a port the system assigns,
  // and starts serving. description is served on every DESCRIBE; ssrc and
  // mediaPorts (track 1 RTP, RTCP, track 2 RTP, RTCP) are the output's, and
  // so is listeners, which must outlive the server. rtcpSocket (may be -1)
  // is the output's track 1 RTCP socket, read here for the players' reports.
  // Returns the port in use, or -1.
  int StartServer(const ServerConfig& config, std::uint32_t ssrc, const std::string& description,
                  ListenerTable& listeners, const std::array<std::uint16_t, 4>& mediaPorts, int rtcpSocket = -1);
  // Ends the server's thread, closes every control connection and frees its
  // state. Safe to call more than once.
  void Stop();

  ServerState& State() { return state_; }
  int ConnectionCount() const { return state_.connectionCount.load(); }
  std::uint16_t Port() const { return state_.listenPort; }

  // Tests listen on the loopback address instead of every address.
  void SetBindAddress(in_addr address) { bindAddress_ = address; }

  // Bytes a player's link may hold back before the player is dropped.
  static constexpr std::size_t kLinkLimit = std::size_t{256} * 1024;

 private:
  struct Connection;
  void Loop();
  void AcceptAll();
  void ReadFrom(Connection* c);
  void Process(Connection* c);
  void Flush(Connection* c);
  void Update(Connection* c);
  void CheckLinks();
  void ReadReports();
  void Sweep();
  void CloseConnection(Connection* c, AudienceEvent event, const std::string& why);
  void Tell(AudienceEvent event, const std::string& peer);
  void Wake();
  int Listen(std::uint16_t port);

  ServerState state_;
  in_addr bindAddress_{htonl(INADDR_ANY)};
  UniqueFd listen_;
  UniqueFd epoll_;
  UniqueFd stop_;  // eventfd: the thread is to end
  UniqueFd wake_;  // eventfd: a link has bytes waiting or has failed
  int rtcp_ = -1;
  std::int64_t acceptPausedUntil_ = 0;
  std::int64_t lastFullNotice_ = -1000000;
  unsigned fullSinceNotice_ = 0;
  std::unordered_map<int, std::unique_ptr<Connection>> connections_;
  std::thread thread_;
};

}  // namespace vantrel
