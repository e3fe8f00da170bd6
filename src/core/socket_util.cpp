/*
 * Sends over a non-blocking socket. A first burst of send calls hands the kernel what its buffer
 * takes, and only a remainder leads to a wait on the socket's writability alongside the optional
 * stop and interrupt events. After each wake it sends again, until all bytes are gone or the
 * deadline passes. ShutdownAndClose ends the connection before the descriptor is released.
 */
#include "core/socket_util.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "core/event.hpp"
#include "core/wait_any.hpp"

namespace vantrel {

IoResult SendBytes(int fd, const void* data, int length, int timeoutMs, Event* stopEvent, Event* interruptEvent,
                   bool* pendingFailed, bool moreFollows) {
  // Cleared first, so it reads true only when a send that went pending then failed.
  if (pendingFailed != nullptr) *pendingFailed = false;
  if (fd < 0 || length < 0 || (length > 0 && data == nullptr)) return IoResult::Failed();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t sent = 0;
  const std::size_t total = static_cast<std::size_t>(length);

  auto sendSome = [&]() -> bool {  // false on a hard error
    while (sent < total) {
      // MSG_NOSIGNAL turns a closed peer into an EPIPE error rather than a SIGPIPE; a zero return
      // also ends as a hard error.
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
  // With a negative timeout the deadline is never read and each wait gets -1, no limit.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Past the deadline the wait still polls once with 0. For example, 200 ms with 150 spent
      // waits 50.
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

void ShutdownAndClose(UniqueFd& fd) {
  if (!fd) return;
  ::shutdown(fd.get(), SHUT_RDWR);
  fd.reset();
}

}  // namespace vantrel
