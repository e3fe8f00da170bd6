#pragma once

#include "core/unique_fd.hpp"

namespace vantrel {

// A waitable event backed by an eventfd. Auto-reset events are cleared by the
// wait that observes them; manual-reset events stay set until Reset().
// Any thread may Set/Wait.
class Event {
 public:
  explicit Event(bool manualReset = false, bool initiallySet = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // Waits up to timeoutMs (negative: forever). True when the event was seen
  // (and, for auto-reset events, consumed).
  bool Wait(int timeoutMs);
  // Tests without waiting; consumes an auto-reset event when it is set.
  bool Poll() { return Wait(0); }
  // Consumes the signal after poll(2) reported the fd readable. False when
  // another waiter was faster (auto-reset only).
  bool TryConsume();
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  bool manualReset_;
};

// The stop fact of a worker: a manual-reset event, set once and never
// cleared. Every wait that watches it sees it and none consumes it, so a stop
// seen by an output's wait is still there for the session's next wait.
// Outputs and sources take the session's StopSignal by reference; the owner
// keeps it alive until their threads have ended.
class StopSignal : public Event {
 public:
  StopSignal() : Event(/*manualReset=*/true) {}
  bool IsSet() { return Poll(); }
};

}  // namespace vantrel
