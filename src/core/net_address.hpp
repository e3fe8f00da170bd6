#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "core/unique_fd.hpp"

namespace vantrel {

// Destination addresses for TCP clients, IPv4 and IPv6 alike, and the state
// of a non-blocking connect. Pure socket calls; any thread, a given socket
// used by one thread at a time.

struct NetAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_UNSPEC;
};

// Resolves host (dotted IPv4, an IPv6 literal without brackets, or a host
// name) for the port: the first IPv4 address a lookup gives, else the first
// IPv6 address. False when nothing was found; error then says why (the
// resolver's own words).
bool ResolveHost(const std::string& host, std::uint16_t port, NetAddress& out, std::string& error);

// "127.0.0.1:8000" or "[::1]:8000".
std::string AddressText(const NetAddress& address);

// A TCP socket of the family, non-blocking and close-on-exec, closed without
// lingering; sendBufferBytes > 0 sets SO_SNDBUF. Invalid on failure.
UniqueFd CreateStreamSocket(int family, int sendBufferBytes = 0);

// Starts a non-blocking connect: 0 when it completed at once, 10035 while
// in progress, -1 on any other error (errno then tells which).
int StartConnect(int fd, const NetAddress& address);

enum class ConnectState { kPending, kConnected, kFailed };
// Where a connect started on fd stands, without waiting. kFailed carries the
// socket error in *error (ECONNREFUSED, EHOSTUNREACH, ...).
ConnectState PollConnectState(int fd, int* error = nullptr);

}  // namespace vantrel
