#pragma once

// Loopback peers for network tests: a listener on 127.0.0.1, bounded reads
// and writes. Header-only, usable from any test folder.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/unique_fd.hpp"

namespace vantrel::testing {

inline std::chrono::steady_clock::time_point DeadlineIn(int ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

inline int MsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// A listening TCP socket on 127.0.0.1 (port 0 = any free port).
class TestListener {
 public:
  explicit TestListener(std::uint16_t port = 0, int backlog = 8) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return;
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
    if (::listen(fd.get(), backlog) != 0) return;
    socklen_t len = sizeof sa;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    fd_ = std::move(fd);
  }

  bool ok() const { return fd_.valid(); }
  std::uint16_t port() const { return port_; }
  int fd() const { return fd_.get(); }

  // The next connection, or an invalid fd when none arrives in time.
  UniqueFd Accept(int timeoutMs) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return UniqueFd();
    return UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

  void Close() { fd_.reset(); }

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// A port with nothing listening on it (bound once, then released).
inline std::uint16_t ClosedPort() {
  TestListener l;
  return l.port();
}

// Two listeners on consecutive ports N and N + 1.
inline std::optional<std::pair<TestListener, TestListener>> ListenerPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    TestListener upper;
    if (!upper.ok() || upper.port() < 2) continue;
    TestListener lower(static_cast<std::uint16_t>(upper.port() - 1));
    if (lower.ok()) return std::make_pair(std::move(lower), std::move(upper));
  }
  return std::nullopt;
}

inline void SetNoDelay(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

inline bool SendAll(int fd, std::string_view data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the text ends with terminator, the peer closes, or the time is up.
inline std::string ReadUntil(int fd, std::string_view terminator, int timeoutMs) {
  std::string got;
  const auto deadline = DeadlineIn(timeoutMs);
  while (got.size() < terminator.size() ||
         got.compare(got.size() - terminator.size(), terminator.size(), terminator) != 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, MsLeft(deadline)) != 1) break;
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n <= 0) break;
    got.push_back(c);
  }
  return got;
}

// Reads exactly count bytes, or fewer when the peer closes or the time is up.
inline std::string ReadCount(int fd, std::size_t count, int timeoutMs) {
  std::string got;
  const auto deadline = DeadlineIn(timeoutMs);
  char buffer[4096];
  while (got.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, MsLeft(deadline)) != 1) break;
    const std::size_t want = std::min(sizeof buffer, count - got.size());
    const ssize_t n = ::recv(fd, buffer, want, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Reads until the peer closes or the time is up.
inline std::string ReadToClose(int fd, int timeoutMs) {
  std::string got;
  const auto deadline = DeadlineIn(timeoutMs);
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, MsLeft(deadline)) != 1) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

}  // namespace vantrel::testing
