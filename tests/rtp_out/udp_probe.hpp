/*
 * Binds a UDP socket on loopback, on the given port or on one the kernel picks when the port is 0,
 * and reads datagrams from it with a timeout, so tests can capture what an RTP output sends. U32At
 * and U16At read big-endian fields from a received datagram at a byte offset.
 */
#pragma once

// A UDP receiver on 127.0.0.1 for tests of the RTP outputs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/unique_fd.hpp"

namespace vantrel::testing {

class UdpProbe {
 public:
  explicit UdpProbe(std::uint16_t port = 0) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    // If bind fails, bound_ stays false and the test can check it before relying on the probe.
    bound_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    socklen_t len = sizeof sa;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    // getsockname runs after bind so that, for port 0, address_ and port() report the port the
    // kernel chose.
    address_ = sa;
  }
  bool bound() const { return bound_; }
  const sockaddr_in& address() const { return address_; }
  std::uint16_t port() const { return ntohs(address_.sin_port); }

  // The next datagram, or nothing within timeoutMs.
  std::optional<std::string> Receive(int timeoutMs) {
    pollfd p{fd_.get(), POLLIN, 0};
    // poll returns 1 only when the socket is readable; a timeout (0) or an error (-1) gives
    // nullopt.
    if (::poll(&p, 1, timeoutMs) != 1) return std::nullopt;
    // 65536 bytes hold any IPv4 UDP payload, so recv does not truncate a datagram.
    char buffer[65536];
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  UniqueFd fd_;
  sockaddr_in address_{};
  bool bound_ = false;
};

// Big-endian read of four bytes starting at at; the caller must make sure at + 3 is inside s.
// Going through uint8_t stops a negative char from spreading sign bits, so bytes 00 AB CD EF give
// 0x00ABCDEF.
inline std::uint32_t U32At(const std::string& s, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[at + 2])) << 8) | static_cast<std::uint8_t>(s[at + 3]);
}
inline std::uint16_t U16At(const std::string& s, std::size_t at) {
  // Same as U32At for two bytes: bytes 13 88 give 0x1388, which is 5000.
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(s[at]) << 8) | static_cast<std::uint8_t>(s[at + 1]));
}

}  // namespace vantrel::testing
