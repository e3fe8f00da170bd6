#pragma once

#include <initializer_list>
#include <vector>

namespace vantrel {

class Event;

// One thing to wait for: an event, or a socket becoming readable/writable.
struct WaitItem {
  Event* event = nullptr;
  int fd = -1;
  short events = 0;  // POLLIN / POLLOUT for sockets

  static WaitItem ForEvent(Event& e) { return WaitItem{&e, -1, 0}; }
  static WaitItem ForSocket(int fd, short events) { return WaitItem{nullptr, fd, events}; }
};

inline constexpr int kWaitTimeout = -1;

// Waits up to timeoutMs (negative: forever) for the first ready item and
// returns its index, or kWaitTimeout. When several are ready at once, the
// first in the list wins. An auto-reset event that wins is consumed. A socket
// counts as ready on any of its requested events or on an error/hang-up.
int WaitAny(const std::vector<WaitItem>& items, int timeoutMs);
int WaitAny(std::initializer_list<WaitItem> items, int timeoutMs);

}  // namespace vantrel
