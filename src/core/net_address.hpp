#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>

#include "core/unique_fd.hpp"

namespace vantrel {

class Event;

// Destinations of TCP clients, IPv4 and IPv6 alike: the host lookup (with a
// stop-aware form), the address text, and the socket and non-blocking
// connect of a client. Pure socket calls; any thread, a given socket used by
// one thread at a time. Bytes are sent and read with core/socket_util.hpp;
// a whole "connect, send, read the reply" is core/exchange.hpp.

struct NetAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_UNSPEC;
};

enum class LookupResult { kFound, kFailed, kStopped };

// Resolves host (dotted IPv4, an IPv6 literal without brackets, or a host
// name) for the port: the first IPv4 address a lookup gives, else the first
// IPv6 address. False when nothing was found; error then says why (the
// resolver's own words). Blocks for as long as the lookup.
bool ResolveHost(const std::string& host, std::uint16_t port, NetAddress& out, std::string& error);
// The same, but a stop cuts the wait short: a name lookup runs on a helper
// thread and the caller waits for the first of stopEvent, interruptEvent
// (both kStopped, error "stopped"), the answer, and timeoutMs (-1: no limit;
// kFailed), in that order; either event may be null. Literal addresses are
// taken at once. A lookup given up on finishes by itself on its helper
// thread, which owns everything it touches, so nothing of the caller is used
// after return.
LookupResult ResolveHost(const std::string& host, std::uint16_t port, NetAddress& out, std::string& error,
                         Event* stopEvent, Event* interruptEvent, int timeoutMs = -1);

// "127.0.0.1:8000" or "[::1]:8000".
std::string AddressText(const NetAddress& address);
// The address alone: "127.0.0.1" or "::1".
std::string HostText(const NetAddress& address);

// A TCP socket of the family, non-blocking and close-on-exec, closed without
// lingering; sendBufferBytes > 0 sets SO_SNDBUF. Invalid on failure.
UniqueFd CreateStreamSocket(int family, int sendBufferBytes = 0);

// Starts a non-blocking connect: 0 when it completed at once, 10035 while
// in progress, -1 on any other error (errno then tells which).
int StartConnect(int fd, const NetAddress& address);

enum class ConnectState { kPending, kConnected, kFailed };
// Where a connect started on fd stands, without waiting. kFailed carries the
// socket error in *error (ECONNREFUSED, EHOSTUNREACH, ...). A failure stays
// a failure: the socket error is taken by the first look, and a later look
// finds no peer.
ConnectState PollConnectState(int fd, int* error = nullptr);

// Tests only: replaces the system's host-name lookup (literal addresses never
// reach it). The function returns true with an address (IPv4 or IPv6; its
// port does not matter), or false with the reason. An empty function
// restores getaddrinfo.
using HostLookupFunction = std::function<bool(const std::string& host, NetAddress& out, std::string& reason)>;
void SetHostLookupForTests(HostLookupFunction lookup);

}  // namespace vantrel
