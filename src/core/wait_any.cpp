/*
 * Waits on a mix of events and sockets with one poll call, returning the index of the first ready
 * item in list order.
 */
#include "core/wait_any.hpp"

#include <poll.h>

#include <cerrno>
#include <chrono>

#include "core/event.hpp"

namespace vantrel {

int WaitAny(const std::vector<WaitItem>& items, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so retries after EINTR or after a lost event do not stretch the
  // total wait; with a negative timeout it goes unused and poll blocks without limit.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  std::vector<pollfd> fds(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& it = items[i];
    fds[i].fd = it.event ? it.event->fd() : it.fd;
    fds[i].events = it.event ? POLLIN : it.events;
  }
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    for (auto& p : fds) p.revents = 0;
    const int r = ::poll(fds.data(), fds.size(), wait);
    if (r < 0) {
      if (errno == EINTR) continue;
      return kWaitTimeout;
    }
    if (r > 0) {
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (fds[i].revents == 0) continue;
        if (items[i].event) {
          // Another waiter may consume the event first; then this item does not count and the loop
          // polls again with the time left.
          if (items[i].event->TryConsume()) return static_cast<int>(i);
        } else {
          return static_cast<int>(i);
        }
      }
    }
    if (wait == 0) return kWaitTimeout;
  }
}

int WaitAny(std::initializer_list<WaitItem> items, int timeoutMs) {
  return WaitAny(std::vector<WaitItem>(items), timeoutMs);
}

}  // namespace vantrel
