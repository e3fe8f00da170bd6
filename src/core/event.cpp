/*
 * Implements Event over a nonblocking eventfd whose counter is nonzero while the event is set. Set
 * adds one and Reset reads the counter back to zero. Wait polls for readability and then calls
 * TryConsume, which only checks a manual-reset event but reads an auto-reset event's counter, so
 * only one waiter takes it.
 */
#include "core/event.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace vantrel {

Event::Event(bool manualReset, bool initiallySet)
    : fd_(::eventfd(initiallySet ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC)), manualReset_(manualReset) {
  if (!fd_) throw std::runtime_error("eventfd failed");
}

void Event::Set() {
  const std::uint64_t one = 1;
  // A full counter still reads as set, so a failed write loses nothing.
  [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
}

void Event::Reset() {
  std::uint64_t value = 0;
  // An eventfd read returns the counter and zeroes it; on an unset event the nonblocking read just
  // fails and nothing changes.
  [[maybe_unused]] auto n = ::read(fd_.get(), &value, sizeof value);
}

bool Event::TryConsume() {
  if (manualReset_) {
    pollfd p{fd_.get(), POLLIN, 0};
    // A zero-timeout poll leaves the counter untouched, so a manual-reset event stays set for
    // every other waiter.
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
  }
  std::uint64_t value = 0;
  return ::read(fd_.get(), &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

bool Event::Wait(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = timeoutMs;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd p{fd_.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, wait);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    // Readable, but another waiter consumed it first: the loop goes on with the time that is left.
    if (r == 1 && TryConsume()) return true;
    if (r == 0 && wait == 0) return false;
    if (r == 0) continue;  // woke early; loop recomputes the remaining time
  }
}

}  // namespace vantrel
