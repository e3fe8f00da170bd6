#pragma once

#include <QSocketNotifier>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "core/event.hpp"

namespace vantrel {

// Calls handed from any thread to the Qt main thread and run there one at a
// time, in the order they were posted.
//
// The hand-over is a queue under a std::mutex plus an eventfd watched by a
// QSocketNotifier, rather than Qt's queued calls: the ordering between the
// threads then rests on primitives ThreadSanitizer understands, so the
// sanitizer runs see the real synchronisation (Qt's own is invisible to it).
class MainThreadCalls {
 public:
  // Made on the main thread. Delivery needs the application object; made
  // before it exists, delivery starts at Watch().
  MainThreadCalls();
  MainThreadCalls(const MainThreadCalls&) = delete;
  MainThreadCalls& operator=(const MainThreadCalls&) = delete;

  // Main thread: starts delivering, calls queued so far included. Does
  // nothing when already delivering or without an application object.
  void Watch();
  // Any thread.
  void Post(std::function<void()> call);

 private:
  // Main thread: runs the queued calls one at a time, so a call that spins a
  // nested event loop (a message box) keeps the order.
  void Deliver();

  std::mutex lock_;
  std::deque<std::function<void()>> calls_;
  Event ready_;  // auto-reset; set when the queue turns non-empty
  std::optional<QSocketNotifier> notifier_;
};

}  // namespace vantrel
