/*
 * Turns a host name or literal into a NetAddress and prepares nonblocking TCP connects. The plain
 * ResolveHost tries a literal, then a test hook if one is set, then getaddrinfo with IPv4
 * preferred. The bounded overload runs that same lookup on a helper thread through RunStoppable,
 * so a stop event, an interrupt event or a time-out can end the wait. StartConnect and
 * PollConnectState split a connect into a start and repeated zero-wait checks, which callers pair
 * with their own waits.
 */
#include "core/net_address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "core/event.hpp"
#include "core/result_codes.hpp"
#include "core/stoppable_call.hpp"

namespace vantrel {

namespace {
// Zeroed first so the bytes past length stay zero; length must fit in storage.
void Store(NetAddress& out, const void* sa, socklen_t length) {
  out = NetAddress{};
  std::memcpy(&out.storage, sa, length);
  out.length = length;
  out.family = reinterpret_cast<const sockaddr*>(sa)->sa_family;
}

std::mutex gLookupHookLock;
// Guarded by gLookupHookLock; LookupHook returns a copy, so the hook runs outside the lock.
HostLookupFunction gLookupHook;

HostLookupFunction LookupHook() {
  std::lock_guard lock(gLookupHookLock);
  return gLookupHook;
}

// A dotted IPv4 address or an IPv6 literal: true with the address.
bool ParseLiteral(const std::string& host, std::uint16_t port, NetAddress& out) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    Store(out, &v4, sizeof v4);
    return true;
  }
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    Store(out, &v6, sizeof v6);
    return true;
  }
  return false;
}
}  // namespace

void SetHostLookupForTests(HostLookupFunction lookup) {
  std::lock_guard lock(gLookupHookLock);
  gLookupHook = std::move(lookup);
}

bool ResolveHost(const std::string& host, std::uint16_t port, NetAddress& out, std::string& error) {
  error.clear();
  if (host.empty()) {
    error = "no server host given";
    return false;
  }
  // A literal needs no lookup and never reaches the hook or getaddrinfo.
  if (ParseLiteral(host, port, out)) return true;
  if (const HostLookupFunction hook = LookupHook()) {
    std::string reason;
    NetAddress found;
    // The hook's address is turned back into text and parsed again so that the caller's port is
    // set in it.
    if (!hook(host, found, reason) || !ParseLiteral(HostText(found), port, out)) {
      error = "cannot resolve " + host + ": " + (reason.empty() ? std::string("no address") : reason);
      return false;
    }
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  // No service is passed, so the port is written into the chosen address below.
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &raw);
  if (rc != 0 || raw == nullptr) {
    error = "cannot resolve " + host + ": ";
    error += rc != 0 ? ::gai_strerror(rc) : "no address";
    return false;
  }
  // Frees the list on every return path below.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(raw, &::freeaddrinfo);
  // IPv4 first, as a server reached both ways has always been reached; a
  // host with IPv6 addresses only is reached through the first of those.
  for (int family : {AF_INET, AF_INET6}) {
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
      if (a->ai_family != family || a->ai_addr == nullptr) continue;
      Store(out, a->ai_addr, a->ai_addrlen);
      // The caller's port is written in network byte order.
      if (family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&out.storage)->sin_port = htons(port);
      else
        reinterpret_cast<sockaddr_in6*>(&out.storage)->sin6_port = htons(port);
      return true;
    }
  }
  // Reached when every entry has another family or no address.
  error = "the name " + host + " has no IPv4 or IPv6 address";
  return false;
}

namespace {
// What a lookup on a helper thread hands back.
struct HostLookup {
  bool found = false;
  NetAddress address;
  std::string error;
};
}  // namespace

LookupResult ResolveHost(const std::string& host, std::uint16_t port, NetAddress& out, std::string& error,
                         Event* stopEvent, Event* interruptEvent, int timeoutMs) {
  // Empty and literal hosts are answered on this thread, with no helper thread.
  if (host.empty() || ParseLiteral(host, port, out)) {
    // Nothing to wait for: an empty host fails, a literal is taken as it is.
    return ResolveHost(host, port, out, error) ? LookupResult::kFound : LookupResult::kFailed;
  }
  HostLookup lookup;
  std::string noThread;
  const StoppableOutcome outcome = RunStoppable(
      [host, port] {
        HostLookup result;
        result.found = ResolveHost(host, port, result.address, result.error);
        return result;
      },
      {stopEvent, interruptEvent}, timeoutMs, lookup, &noThread);
  if (outcome == StoppableOutcome::kNoThread) {
    error = "no thread for the lookup: " + noThread;
    return LookupResult::kFailed;
  }
  if (outcome == StoppableOutcome::kTimedOut) {
    // Whole seconds only: 10000 ms reads "10 s" and 2500 ms reads "2 s".
    error = "cannot resolve " + host + ": no answer within " + std::to_string(timeoutMs / 1000) + " s";
    return LookupResult::kFailed;
  }
  if (outcome != StoppableOutcome::kDone) {
    error = "stopped";
    return LookupResult::kStopped;
  }
  if (!lookup.found) {
    error = lookup.error;
    return LookupResult::kFailed;
  }
  out = lookup.address;
  error.clear();
  return LookupResult::kFound;
}

std::string AddressText(const NetAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.family == AF_INET) {
    const auto* sa = reinterpret_cast<const sockaddr_in*>(&address.storage);
    ::inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
    std::string out(text);
    out += ':';
    out += std::to_string(ntohs(sa->sin_port));
    return out;
  }
  if (address.family == AF_INET6) {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    ::inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text);
    // IPv6 goes in brackets so the port's colon stands apart, as in "[::1]:80".
    std::string out = "[";
    out += text;
    out += "]:";
    out += std::to_string(ntohs(sa->sin6_port));
    return out;
  }
  return "?";
}

// The address alone, without port or brackets, in a form ParseLiteral can read back.
std::string HostText(const NetAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr, text, sizeof text);
    return text;
  }
  if (address.family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr, text, sizeof text);
    return text;
  }
  return "?";
}

UniqueFd CreateStreamSocket(int family, int sendBufferBytes) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!fd) return fd;
  // SO_LINGER on with a zero timeout makes close reset the connection at once instead of lingering
  // over unsent data.
  const linger noLinger{0, 0};
  // A failed option yields an empty UniqueFd, as a failed socket call does.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger) != 0) return UniqueFd();
  // A value of 0 or less leaves the system's default send buffer.
  if (sendBufferBytes > 0 &&
      ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, sizeof sendBufferBytes) != 0) {
    return UniqueFd();
  }
  return fd;
}

int StartConnect(int fd, const NetAddress& address) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) return kOk;
  // A nonblocking connect normally gives EINPROGRESS; any other errno is a failure and is left in
  // errno for the caller.
  return errno == EINPROGRESS ? kInProgress : kFail;
}

ConnectState PollConnectState(int fd, int* error) {
  if (error != nullptr) *error = 0;
  // A negative fd is reported as failed with EBADF instead of being polled.
  if (fd < 0) {
    if (error != nullptr) *error = EBADF;
    return ConnectState::kFailed;
  }
  pollfd p{fd, POLLOUT, 0};
  int r;
  do {
    r = ::poll(&p, 1, 0);
  } while (r < 0 && errno == EINTR);
  // Not yet writable: the connect is still under way.
  if (r != 1 || p.revents == 0) return ConnectState::kPending;
  int soError = 0;
  socklen_t len = sizeof soError;
  // If SO_ERROR itself cannot be read, getsockopt's errno becomes the error.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
  if (soError == 0) {
    // SO_ERROR reads as 0 once taken; only a peer name proves the connect.
    sockaddr_storage peer{};
    socklen_t peerLen = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0) return ConnectState::kConnected;
    // Without a peer name the socket is not connected after all.
    soError = ENOTCONN;
  }
  if (error != nullptr) *error = soError;
  return ConnectState::kFailed;
}

}  // namespace vantrel
