#include "core/socket_util.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/event.hpp"
#include "core/log.hpp"
#include "core/net_address.hpp"
#include "core/result_codes.hpp"
#include "core/stoppable_call.hpp"
#include "core/wait_any.hpp"

namespace vantrel {

UniqueFd CreateTcpSocket(int sendBufferBytes) { return CreateStreamSocket(AF_INET, sendBufferBytes); }

namespace {

std::mutex gLookupHookLock;
HostLookupFunction gLookupHook;

bool SystemLookup(const std::string& host, in_addr& out, std::string& reason) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0 || list == nullptr) {
    reason = rc == EAI_SYSTEM ? ErrnoText(errno) : std::string(::gai_strerror(rc));
    return false;
  }
  bool found = false;
  for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_family == AF_INET && a->ai_addr != nullptr) {
      out = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
      found = true;
      break;
    }
  }
  ::freeaddrinfo(list);
  if (!found) reason = "no IPv4 address";
  return found;
}

bool LookupHost(const std::string& host, in_addr& out, std::string& reason) {
  HostLookupFunction hook;
  {
    std::lock_guard lock(gLookupHookLock);
    hook = gLookupHook;
  }
  return hook ? hook(host, out, reason) : SystemLookup(host, out, reason);
}

// What a lookup on a helper thread hands back.
struct IPv4Lookup {
  bool found = false;
  in_addr address{};
  std::string reason;
};

}  // namespace

HostLookupFunction HostLookupForTests() {
  std::lock_guard lock(gLookupHookLock);
  return gLookupHook;
}

void SetHostLookupForTests(HostLookupFunction lookup) {
  std::lock_guard lock(gLookupHookLock);
  gLookupHook = std::move(lookup);
}

bool ResolveIPv4(const std::string& host, in_addr& out) {
  if (host.empty()) return false;
  if (::inet_pton(AF_INET, host.c_str(), &out) == 1) return true;
  std::string reason;
  if (LookupHost(host, out, reason)) return true;
  LogInfo("net", "name lookup failed for \"" + host + "\": " + reason);
  return false;
}

LookupResult ResolveIPv4(const std::string& host, in_addr& out, Event* stopEvent, Event* interruptEvent,
                         std::string* detail) {
  auto fail = [&](const std::string& reason) {
    LogInfo("net", "name lookup failed for \"" + host + "\": " + reason);
    if (detail != nullptr) *detail = "name lookup failed: " + reason;
    return LookupResult::kFailed;
  };
  if (host.empty()) return fail("no host name");
  if (::inet_pton(AF_INET, host.c_str(), &out) == 1) return LookupResult::kFound;

  IPv4Lookup lookup;
  std::string noThread;
  const StoppableOutcome outcome = RunStoppable(
      [host] {
        IPv4Lookup result;
        result.found = LookupHost(host, result.address, result.reason);
        return result;
      },
      {stopEvent, interruptEvent}, -1, lookup, &noThread);
  if (outcome == StoppableOutcome::kNoThread) return fail("no thread for the lookup: " + noThread);
  if (outcome != StoppableOutcome::kDone) {
    LogDebug("net", "name lookup for \"" + host + "\" abandoned on stop");
    return LookupResult::kStopped;
  }
  if (!lookup.found) return fail(lookup.reason);
  out = lookup.address;
  return LookupResult::kFound;
}

int StartConnect(int fd, const in_addr& address, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr = address;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return kOk;
  const int error = errno;
  if (error == EINPROGRESS) return kInProgress;
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  LogInfo("net", "connect to " + std::string(text) + ":" + std::to_string(port) + " failed: " + ErrnoText(error));
  return kFail;
}

namespace {
int PendingError(int fd) {
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  return error;
}

bool IsPeerConnected(int fd) {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0;
}
}  // namespace

bool IsSocketConnected(int fd, int waitMs, int* connectError) {
  if (fd < 0) return false;
  pollfd p{fd, POLLOUT, 0};
  int r;
  do {
    r = ::poll(&p, 1, waitMs);
  } while (r < 0 && errno == EINTR);
  if (r != 1 || (p.revents & POLLOUT) == 0) return false;
  // SO_ERROR is cleared by reading it, so a later call could see 0 for a
  // failed connect; getpeername tells the two apart for good.
  if (const int error = PendingError(fd); error != 0) {
    LogInfo("net", "connect failed: " + ErrnoText(error));
    if (connectError != nullptr) *connectError = error;
    return false;
  }
  return IsPeerConnected(fd);
}

bool SocketHasFailed(int fd) {
  if (fd < 0) return true;
  pollfd p{fd, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  if ((p.revents & (POLLERR | POLLHUP)) != 0) return true;
  return PendingError(fd) != 0;
}

IoResult SendBytes(int fd, const void* data, int length, int timeoutMs, Event* stopEvent, Event* interruptEvent,
                   bool* pendingFailed, bool moreFollows) {
  if (pendingFailed != nullptr) *pendingFailed = false;
  if (fd < 0 || length < 0 || (length > 0 && data == nullptr)) return IoResult::Failed();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t sent = 0;
  const std::size_t total = static_cast<std::size_t>(length);

  auto sendSome = [&]() -> bool {  // false on a hard error
    while (sent < total) {
      const ssize_t n = ::send(fd, bytes + sent, total - sent, MSG_NOSIGNAL | (moreFollows ? MSG_MORE : 0));
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      return false;
    }
    return true;
  };

  if (!sendSome()) return IoResult::Failed();
  if (sent == total) return IoResult::Done(length);

  // The kernel buffer is full: the rest goes out as the peer reads.
  auto fail = [&] {
    if (pendingFailed != nullptr) *pendingFailed = true;
    return IoResult::Failed();
  };
  std::vector<WaitItem> items;
  int stopIndex = -1;
  int interruptIndex = -1;
  if (stopEvent != nullptr) {
    stopIndex = static_cast<int>(items.size());
    items.push_back(WaitItem::ForEvent(*stopEvent));
  }
  if (interruptEvent != nullptr) {
    interruptIndex = static_cast<int>(items.size());
    items.push_back(WaitItem::ForEvent(*interruptEvent));
  }
  const int socketIndex = static_cast<int>(items.size());
  items.push_back(WaitItem::ForSocket(fd, POLLOUT));

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    const int which = WaitAny(items, wait);
    if (which == kWaitTimeout) return fail();
    if (which == stopIndex) return IoResult::Stopped();
    if (which == interruptIndex) return IoResult::Interrupted();
    if (which == socketIndex) {
      if (!sendSome()) return fail();
      if (sent == total) return IoResult::Done(length);
    }
  }
}

IoResult ReceiveBytes(int fd, void* buffer, int length, int timeoutMs, Event* stopEvent, Event* interruptEvent) {
  if (length <= 0) return IoResult::Done(0);
  if (fd < 0 || buffer == nullptr) return IoResult::Failed();
  std::vector<WaitItem> items{WaitItem::ForSocket(fd, POLLIN)};
  int stopIndex = -1;
  if (stopEvent != nullptr) {
    stopIndex = static_cast<int>(items.size());
    items.push_back(WaitItem::ForEvent(*stopEvent));
  }
  // The interrupt only cuts the wait short; it reads as a failure.
  if (interruptEvent != nullptr) items.push_back(WaitItem::ForEvent(*interruptEvent));
  const int which = WaitAny(items, timeoutMs);
  if (which == 0) {
    ssize_t n;
    do {
      n = ::recv(fd, buffer, static_cast<std::size_t>(length), 0);
    } while (n < 0 && errno == EINTR);
    return n == length ? IoResult::Done(length) : IoResult::Failed();
  }
  if (which == stopIndex) return IoResult::Stopped();
  return IoResult::Failed();
}

void ShutdownAndClose(UniqueFd& fd) {
  if (!fd) return;
  ::shutdown(fd.get(), SHUT_RDWR);
  fd.reset();
}

}  // namespace vantrel
