#pragma once

#include <atomic>
#include <thread>

#include "core/event.hpp"
#include "core/message_queue.hpp"

namespace vantrel {

// A thread with its own message queue, a stop event and a stopped event.
//
// The owner constructs the object, calls StartThread() once the most derived
// constructor has finished, posts messages from any thread and ends it with
// StopThread() (the stop protocol) before destroying it. OnMessage and
// OnThreadEnd run on the worker thread. The stop is cooperative: every
// blocking wait on the worker thread must include StopEvent() (and any other
// interrupt the subclass defines), so the final join is bounded.
class Worker {
 public:
  static constexpr int kStopWaitMs = 5000;

  Worker();
  virtual ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void StartThread();
  bool Post(Message m) { return queue_.Post(std::move(m)); }
  bool Post(unsigned id, std::intptr_t wParam = 0, std::intptr_t lParam = 0) { return queue_.Post(id, wParam, lParam); }
  void PostQuit() { queue_.PostQuit(); }

  // The stop protocol: set the stop event, post quit, wait up to 5000 ms for
  // the stopped event, then up to 5000 ms for the thread. Returns true when
  // both waits succeeded in time. The thread is always joined before
  // returning. Safe to call more than once, and from the destructor path.
  bool StopThread();

  Event& StopEvent() { return stopEvent_; }
  Event& StoppedEvent() { return stoppedEvent_; }
  MessageQueue& Queue() { return queue_; }
  bool IsRunning() const { return thread_.joinable(); }
  bool OnWorkerThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 protected:
  virtual void OnMessage(const Message& message) = 0;
  // Called on the worker thread after the loop ends, before the stopped
  // event is set.
  virtual void OnThreadEnd() {}
  // Hook for subclasses that must do something between setting the stop
  // event and waiting (the session publishes its silence levels here).
  virtual void OnStopRequested() {}

 private:
  void Run();

  MessageQueue queue_;
  Event stopEvent_;
  Event stoppedEvent_;
  Event exitedEvent_{true};
  std::thread thread_;
};

}  // namespace vantrel
