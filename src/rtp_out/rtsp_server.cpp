#include "rtp_out/rtsp_server.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/log.hpp"
#include "core/text_codec.hpp"
#include "core/wait_any.hpp"
#include "rtp_out/rtsp_auth.hpp"

namespace vantrel {

namespace {

constexpr const char* kLog = "rtsp-server";

std::string PeerText(const sockaddr_in& peer) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

}  // namespace

struct RtspServer::Connection {
  ConnectionKey key;
  UniqueFd fd;
  ConnectionContext context;
  std::string out;
  std::size_t sent = 0;
  // Held by the thread whose turn it is (EPOLLONESHOT gives one at a time).
  std::mutex turn;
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
  if (::listen(fd.get(), 5) != 0) {
    LogWarn(kLog, "listen on port " + std::to_string(port) + " failed: " + ErrnoText(errno));
    return -1;
  }
  listen_ = std::move(fd);
  return ntohs(sa.sin_port);
}

int RtspServer::StartServer(const ServerConfig& config, std::uint32_t ssrc, const std::string& description,
                            ListenerTable& listeners, const std::array<std::uint16_t, 4>& mediaPorts) {
  Stop();
  state_.config = config;
  state_.authFlag = !config.user.empty();
  state_.basicToken = ExpectedBasicToken(config.user, config.password);
  state_.serverDescription = description;
  state_.ssrc = ssrc;
  state_.sessionCounter = 0;
  state_.connectionCount = 0;
  state_.listeners = &listeners;
  state_.serverPorts = mediaPorts;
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
  workerStop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!epoll_ || !workerStop_) {
    LogError(kLog, "cannot create the connection queue: " + ErrnoText(errno));
    listen_.reset();
    return -1;
  }
  // Level-triggered and never re-armed: once set, every worker sees it.
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.ptr = nullptr;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, workerStop_.get(), &stop) != 0) {
    listen_.reset();
    return -1;
  }
  interruptEvent.Reset();
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  try {
    for (unsigned i = 0; i < processors; ++i) workers_.emplace_back([this] { WorkerLoop(); });
    acceptThread_ = std::thread([this] { AcceptLoop(); });
  } catch (const std::system_error& e) {
    LogError(kLog, std::string("cannot start the server threads: ") + e.what());
    Stop();
    return -1;
  }
  LogInfo(kLog, "listening on port " + std::to_string(port) + ", media ports " + std::to_string(state_.serverPorts[0]) +
                    "-" + std::to_string(state_.serverPorts[1]) + ", " + std::to_string(processors) + " workers");
  return port;
}

void RtspServer::Stop() {
  interruptEvent.Set();
  if (acceptThread_.joinable()) acceptThread_.join();
  listen_.reset();
  if (workerStop_) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(workerStop_.get(), &one, sizeof one);
  }
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
  workers_.clear();
  // Whatever is still connected is closed with the server.
  std::vector<Connection*> open;
  {
    const std::lock_guard<std::mutex> hold(connectionsLock_);
    for (auto& [raw, owned] : connections_) open.push_back(raw);
  }
  for (Connection* c : open) CloseConnection(c);
  epoll_.reset();
  workerStop_.reset();
}

void RtspServer::AcceptLoop() {
  for (;;) {
    const int which = WaitAny({WaitItem::ForEvent(interruptEvent), WaitItem::ForSocket(listen_.get(), POLLIN)}, -1);
    if (which != 1) break;
    for (;;) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      const int fd = ::accept4(listen_.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Out of descriptors or memory: the connection stays queued and the
        // socket stays readable, so pause before the next round.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          LogDebug(kLog, "accept failed: " + ErrnoText(errno));
          interruptEvent.Wait(10);
        }
        break;
      }
      auto owned = std::make_unique<Connection>();
      Connection* c = owned.get();
      c->fd = UniqueFd(fd);
      c->key.socket = fd;
      c->key.peer = peer;
      socklen_t localLen = sizeof c->key.local;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&c->key.local), &localLen) != 0) c->key.local = sockaddr_in{};
      c->context.state = ConnectionContext::kReceiving;
      ++state_.connectionCount;
      {
        const std::lock_guard<std::mutex> hold(connectionsLock_);
        connections_.emplace(c, std::move(owned));
      }
      if (state_.config.audience) state_.config.audience(AudienceEvent::kConnected, PeerText(peer));
      LogDebug(kLog, "connection from " + PeerText(peer));
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLONESHOT;
      ev.data.ptr = c;
      std::unique_lock<std::mutex> turn(c->turn);
      const bool added = ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
      turn.unlock();
      if (!added) CloseConnection(c);
    }
  }
  // Stop the accepting here; the owner closes the socket.
  if (listen_) ::shutdown(listen_.get(), SHUT_RDWR);
}

void RtspServer::WorkerLoop() {
  for (;;) {
    epoll_event ev{};
    const int n = ::epoll_wait(epoll_.get(), &ev, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) continue;
    if (ev.data.ptr == nullptr) return;  // the server stops
    Serve(static_cast<Connection*>(ev.data.ptr));
  }
}

void RtspServer::Serve(Connection* c) {
  // A re-armed connection may reach another worker before this one has
  // left epoll_ctl; the lock keeps their turns apart. A connection to be
  // closed is never re-armed, so nobody else holds it when it goes.
  std::unique_lock<std::mutex> turn(c->turn);
  const bool close = c->context.state == ConnectionContext::kReceiving ? Receive(c) : Send(c);
  turn.unlock();
  if (close) CloseConnection(c);
}

bool RtspServer::Receive(Connection* c) {
  char buffer[kConnectionBufferSize];
  const ssize_t n = ::recv(c->fd.get(), buffer, sizeof buffer, 0);
  if (n == 0) return true;
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return !Rearm(c, EPOLLIN);
    LogDebug(kLog, "receive from " + PeerText(c->key.peer) + " failed: " + ErrnoText(errno));
    return true;
  }
  const std::string_view request(buffer, static_cast<std::size_t>(n));
  const bool close = HandleRequest(state_, c->key, c->context, request, c->out);
  if (LogEnabled(LogLevel::kDebug)) {
    LogDebug(kLog, PeerText(c->key.peer) + " asked: " + std::string(request.substr(0, request.find('\r'))) + " -> " +
                       c->out.substr(0, c->out.find('\r')));
  }
  c->context.state = close ? ConnectionContext::kSendingClose : ConnectionContext::kSendingKeep;
  c->sent = 0;
  return Send(c);
}

bool RtspServer::Send(Connection* c) {
  while (c->sent < c->out.size()) {
    const ssize_t n = ::send(c->fd.get(), c->out.data() + c->sent, c->out.size() - c->sent, MSG_NOSIGNAL);
    if (n > 0) {
      c->sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return !Rearm(c, EPOLLOUT);
    LogDebug(kLog, "send to " + PeerText(c->key.peer) + " failed: " + ErrnoText(errno));
    return true;
  }
  if (c->context.state == ConnectionContext::kSendingClose) return true;
  c->context.state = ConnectionContext::kReceiving;
  c->out.clear();
  return !Rearm(c, EPOLLIN);
}

bool RtspServer::Rearm(Connection* c, std::uint32_t events) {
  epoll_event ev{};
  ev.events = events | EPOLLONESHOT;
  ev.data.ptr = c;
  return ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, c->fd.get(), &ev) == 0;
}

void RtspServer::CloseConnection(Connection* c) {
  const bool wasListener = state_.listeners != nullptr && state_.listeners->Remove(c->key.socket);
  if (epoll_) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, c->fd.get(), nullptr);
  ::shutdown(c->fd.get(), SHUT_RDWR);
  const std::string peer = PeerText(c->key.peer);
  {
    const std::lock_guard<std::mutex> hold(connectionsLock_);
    connections_.erase(c);  // closes the socket and frees the context
  }
  --state_.connectionCount;
  LogDebug(kLog, "connection from " + peer + " closed" + (wasListener ? " (was playing)" : ""));
  if (state_.config.audience) state_.config.audience(AudienceEvent::kLeft, peer);
}

}  // namespace vantrel
