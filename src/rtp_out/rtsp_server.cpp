#include "rtp_out/rtsp_server.hpp"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/log.hpp"
#include "rtp_out/rtsp_auth.hpp"
#include "rtp_out/rtsp_message.hpp"

namespace vantrel {

namespace {

constexpr const char* kLog = "rtsp-server";
constexpr int kSweepMs = 250;
// A connection told to go (after a close response) gets this long to take it.
constexpr std::int64_t kClosingMs = 2000;
// Fairness: at most this much is read from one connection per turn.
constexpr int kReadsPerTurn = 16;

std::string PeerText(const sockaddr_in& peer) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

std::string BadRequestText() { return std::string("RTSP/1.0 400 Bad Request\r\nAllow: ") + kServerAllow + "\r\n\r\n"; }

}  // namespace

struct RtspServer::Connection {
  ConnectionKey key;
  UniqueFd fd;
  ConnectionContext context;
  RtspMessageReader reader;
  std::int64_t lastRequestMs = 0;  // accept time, then each complete request
  std::int64_t closingSinceMs = 0;
  bool closing = false;  // close once the link has sent what it holds
  bool wantOut = false;  // EPOLLOUT is armed
  std::string peer;
};

RtspServer::RtspServer() = default;

RtspServer::~RtspServer() { Stop(); }

int RtspServer::Listen(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  // On Linux this only lets a restart reuse the port over connections still
  // in TIME_WAIT; it never lets two servers share a port.
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = bindAddress_;
  sa.sin_port = htons(port);
  socklen_t len = sizeof sa;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    LogInfo(kLog, "port " + std::to_string(port) + " not available: " + ErrnoText(errno));
    return -1;
  }
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
  const linger noLinger{0, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
  // A deep queue: a burst of connections is taken in and, beyond the player
  // slots, answered "503" and closed, instead of waiting unseen in the kernel.
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    LogWarn(kLog, "listen on port " + std::to_string(port) + " failed: " + ErrnoText(errno));
    return -1;
  }
  listen_ = std::move(fd);
  return ntohs(sa.sin_port);
}

int RtspServer::StartServer(const ServerConfig& config, std::uint32_t ssrc, const std::string& description,
                            ListenerTable& listeners, const std::array<std::uint16_t, 4>& mediaPorts, int rtcpSocket) {
  Stop();
  state_.config = config;
  state_.authFlag = !config.user.empty();
  state_.basicToken = ExpectedBasicToken(config.user, config.password);
  state_.serverDescription = description;
  state_.ssrc = ssrc;
  state_.connectionCount = 0;
  state_.listeners = &listeners;
  state_.serverPorts = mediaPorts;
  rtcp_ = rtcpSocket;
  // 554 needs privileges on Linux; then the "Port" setting, then any port.
  int port = Listen(554);
  if (port < 0 && config.port != 0 && config.port != 554) port = Listen(config.port);
  if (port < 0) port = Listen(0);
  if (port < 0) {
    LogError(kLog, "no port to listen on");
    return -1;
  }
  state_.listenPort = static_cast<std::uint16_t>(port);

  epoll_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
  stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  bool ok = epoll_ && stop_ && wake_;
  for (const int fd : {stop_.get(), wake_.get(), listen_.get(), rtcp_}) {
    if (!ok || fd < 0) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ok = ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
  }
  if (!ok) {
    LogError(kLog, "cannot create the connection queue: " + ErrnoText(errno));
    Stop();
    return -1;
  }
  try {
    thread_ = std::thread([this] { Loop(); });
  } catch (const std::system_error& e) {
    LogError(kLog, std::string("cannot start the server thread: ") + e.what());
    Stop();
    return -1;
  }
  LogInfo(kLog, "listening on port " + std::to_string(port) + ", media ports " + std::to_string(state_.serverPorts[0]) +
                    "-" + std::to_string(state_.serverPorts[1]));
  return port;
}

void RtspServer::Stop() {
  if (stop_) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(stop_.get(), &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  // Whatever is still connected is closed with the server.
  while (!connections_.empty()) CloseConnection(connections_.begin()->second.get(), AudienceEvent::kLeft, "");
  listen_.reset();
  epoll_.reset();
  stop_.reset();
  wake_.reset();
  rtcp_ = -1;
}

void RtspServer::Wake() {
  const std::uint64_t one = 1;
  if (wake_) [[maybe_unused]]
    const auto n = ::write(wake_.get(), &one, sizeof one);
}

void RtspServer::Tell(AudienceEvent event, const std::string& peer) {
  if (state_.config.audience) state_.config.audience(event, peer);
}

void RtspServer::Loop() {
  std::array<epoll_event, 16> events{};
  std::int64_t nextSweep = SteadyMs() + kSweepMs;
  for (;;) {
    const std::int64_t now = SteadyMs();
    const int wait = static_cast<int>(std::max<std::int64_t>(0, nextSweep - now));
    const int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), wait);
    if (n < 0 && errno != EINTR) {
      LogError(kLog, "waiting for connections failed: " + ErrnoText(errno));
      return;
    }
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == stop_.get()) return;
      if (fd == listen_.get()) {
        AcceptAll();
      } else if (fd == wake_.get()) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto r = ::read(wake_.get(), &count, sizeof count);
        CheckLinks();
      } else if (fd == rtcp_) {
        ReadReports();
      } else {
        const auto it = connections_.find(fd);
        if (it == connections_.end()) continue;
        Connection* c = it->second.get();
        if ((events[i].events & EPOLLOUT) != 0) {
          Flush(c);
          if (connections_.count(fd) == 0) continue;
        }
        if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)) != 0) ReadFrom(c);
      }
    }
    if (SteadyMs() >= nextSweep) {
      Sweep();
      nextSweep = SteadyMs() + kSweepMs;
    }
  }
}

void RtspServer::AcceptAll() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listen_.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        // Out of descriptors or memory: the connection stays queued and the
        // socket stays readable; look again after a pause instead of spinning.
        LogWarn(kLog, "cannot accept a player: " + ErrnoText(errno));
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listen_.get(), nullptr);
        acceptPausedUntil_ = SteadyMs() + 100;
      }
      return;
    }
    UniqueFd owned(fd);
    const std::string peerText = PeerText(peer);
    if (state_.connectionCount.load() >= kMaxConnections) {
      // Turned away at once, so a flood of connections holds no descriptor.
      const std::string full = ServerFullResponse();
      [[maybe_unused]] const auto sent = ::send(fd, full.data(), full.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      // A request already received and left unread would make the close a
      // reset, which can lose the answer at the player: read it away first.
      char scratch[4096];
      for (int round = 0; round < 4 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++round) {
      }
      ::shutdown(fd, SHUT_RDWR);
      ++fullSinceNotice_;
      const std::int64_t now = SteadyMs();
      if (now - lastFullNotice_ >= 10000) {
        LogWarn(kLog, "server full: " + std::to_string(fullSinceNotice_) +
                          " connection(s) turned away, the latest from " + peerText);
        Tell(AudienceEvent::kFull, peerText);
        lastFullNotice_ = now;
        fullSinceNotice_ = 0;
      }
      continue;
    }
    auto conn = std::make_unique<Connection>();
    Connection* c = conn.get();
    c->key.socket = fd;
    c->key.peer = peer;
    c->peer = peerText;
    socklen_t localLen = sizeof c->key.local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&c->key.local), &localLen) != 0) c->key.local = sockaddr_in{};
    c->context.link = std::make_shared<InterleavedLink>(fd, kLinkLimit);
    c->context.link->SetWake([this] { Wake(); });
    c->context.heard = std::make_shared<std::atomic<std::int64_t>>(SteadyMs());
    c->lastRequestMs = SteadyMs();
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = fd;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) != 0) {
      LogWarn(kLog, "cannot watch the connection from " + peerText + ": " + ErrnoText(errno));
      continue;
    }
    c->fd = std::move(owned);
    connections_.emplace(fd, std::move(conn));
    ++state_.connectionCount;
    Tell(AudienceEvent::kConnected, peerText);
    LogDebug(kLog, "connection from " + peerText);
  }
}

void RtspServer::ReadFrom(Connection* c) {
  if (c->closing) {
    // Whatever comes after a closing answer is not read; a peer that
    // hung up only ends it sooner.
    char scratch[4096];
    const ssize_t n = ::recv(c->fd.get(), scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      CloseConnection(c, AudienceEvent::kLeft, "");
    return;
  }
  const int fd = c->key.socket;
  char buffer[kConnectionBufferSize];
  for (int round = 0; round < kReadsPerTurn; ++round) {
    const ssize_t n = ::recv(c->fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) {
      CloseConnection(c, AudienceEvent::kLeft, "");
      return;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      CloseConnection(c, AudienceEvent::kLeft, "receive failed: " + ErrnoText(errno));
      return;
    }
    c->reader.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    Process(c);
    if (connections_.count(fd) == 0 || c->closing) return;
  }
}

void RtspServer::Process(Connection* c) {
  RtspMessage message;
  std::string error;
  for (;;) {
    const auto result = c->reader.Next(message, error);
    if (result == RtspMessageReader::Result::kNeedMore) break;
    if (result == RtspMessageReader::Result::kBad) {
      LogDebug(kLog, c->peer + " sent no RTSP: " + error);
      (void)c->context.link->Queue(BadRequestText());
      c->closing = true;
      c->closingSinceMs = SteadyMs();
      break;
    }
    const std::int64_t now = SteadyMs();
    if (message.kind == RtspMessage::Kind::kInterleaved) {
      // RTCP from a player over TCP: it is alive.
      c->context.heard->store(now);
      continue;
    }
    if (message.kind != RtspMessage::Kind::kRequest) continue;  // a stray response
    c->lastRequestMs = now;
    c->context.heard->store(now);
    std::string response;
    const bool wasInterleaved = c->context.interleaved;
    const bool close = HandleRequest(state_, c->key, c->context, message, response);
    if (c->context.interleaved && !wasInterleaved) {
      // Media over this connection: keep the kernel's share of a stalled
      // player's backlog small, so the link's own bound decides.
      const int bytes = 64 * 1024;
      ::setsockopt(c->key.socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    }
    if (!c->context.responseQueued) (void)c->context.link->Queue(response);
    if (LogEnabled(LogLevel::kDebug))
      LogDebug(kLog, c->peer + " asked: " + message.startLine + " -> " + response.substr(0, response.find('\r')));
    if (close) {
      c->closing = true;
      c->closingSinceMs = now;
      break;
    }
  }
  Update(c);
}

void RtspServer::Flush(Connection* c) {
  (void)c->context.link->Flush();
  Update(c);
}

// Closes a connection whose link failed or that said its last word, and
// watches for writability exactly while bytes are waiting.
void RtspServer::Update(Connection* c) {
  InterleavedLink& link = *c->context.link;
  if (link.Failed()) {
    const bool playing = state_.listeners != nullptr && state_.listeners->Contains(c->key.socket);
    CloseConnection(c, playing ? AudienceEvent::kDropped : AudienceEvent::kLeft, link.FailReason());
    return;
  }
  const bool pending = link.Pending();
  if (c->closing && !pending) {
    CloseConnection(c, AudienceEvent::kLeft, "");
    return;
  }
  if (pending != c->wantOut) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | (pending ? EPOLLOUT : 0u);
    ev.data.fd = c->key.socket;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, c->key.socket, &ev) == 0) c->wantOut = pending;
  }
}

void RtspServer::CheckLinks() {
  std::vector<Connection*> all;
  all.reserve(connections_.size());
  for (auto& [fd, c] : connections_) all.push_back(c.get());
  for (Connection* c : all) Update(c);
}

void RtspServer::ReadReports() {
  // Receiver reports of UDP players: each tells that its sender is alive.
  std::uint8_t datagram[1500];
  for (int round = 0; round < 64; ++round) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(rtcp_, datagram, sizeof datagram, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) break;
    if (n < 8 || (datagram[0] & 0xC0) != 0x80) continue;  // not RTCP
    const std::int64_t now = SteadyMs();
    state_.listeners->ForEach([&](ListenerRecord& r) {
      if (r.interleaved || !r.heard) return;
      if (r.track1Rtcp.sin_addr.s_addr == from.sin_addr.s_addr &&
          (r.track1Rtcp.sin_port == from.sin_port || r.track1Rtp.sin_port == from.sin_port))
        r.heard->store(now);
    });
  }
}

void RtspServer::Sweep() {
  const std::int64_t now = SteadyMs();
  if (acceptPausedUntil_ != 0 && now >= acceptPausedUntil_) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_.get();
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listen_.get(), &ev);
    acceptPausedUntil_ = 0;
  }
  const ServerTimeouts& limits = state_.config.timeouts;
  std::vector<std::pair<Connection*, std::string>> expired;
  for (auto& [fd, owned] : connections_) {
    Connection* c = owned.get();
    if (c->closing) {
      if (now - c->closingSinceMs > kClosingMs) expired.emplace_back(c, "did not take its last answer");
    } else if (c->context.sessionId.empty()) {
      if (now - c->lastRequestMs > limits.idleMs)
        expired.emplace_back(c, "no request within " + std::to_string(limits.idleMs / 1000) + " s");
    } else if (now - c->context.heard->load() > limits.sessionMs) {
      expired.emplace_back(c,
                           "session timed out (nothing heard for " + std::to_string(limits.sessionMs / 1000) + " s)");
    }
  }
  for (auto& [c, why] : expired) CloseConnection(c, AudienceEvent::kLeft, why);
}

void RtspServer::CloseConnection(Connection* c, AudienceEvent event, const std::string& why) {
  const int fd = c->key.socket;
  // Out of the table first: once that returns, the session thread sends
  // nothing more to this connection, so its socket can go.
  const bool wasListener = state_.listeners != nullptr && state_.listeners->Remove(fd);
  c->context.link->Fail("closed");
  if (epoll_) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  ::shutdown(fd, SHUT_RDWR);
  const std::string peer = c->peer;
  connections_.erase(fd);  // closes the socket and frees the context
  --state_.connectionCount;
  if (!why.empty()) {
    if (event == AudienceEvent::kDropped)
      LogWarn(kLog, "player " + peer + " dropped: " + why);
    else
      LogInfo(kLog, "connection from " + peer + " closed: " + why);
  }
  LogDebug(kLog, "connection from " + peer + " closed" + (wasListener ? " (was playing)" : ""));
  Tell(event, peer);
}

}  // namespace vantrel
