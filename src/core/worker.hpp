#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "core/event.hpp"
#include "core/message_queue.hpp"

namespace vantrel {

// What a worker thread runs. Both calls come on the worker thread.
class WorkerHandler {
 public:
  // One posted message (or thread-timer tick, kMsgTimer).
  virtual void OnMessage(const Message& message) = 0;
  // After the message loop has ended, before the stopped event is set.
  virtual void OnThreadEnd() {}

 protected:
  ~WorkerHandler() = default;
};

// A thread with its own message queue, stop signal and stopped event, running
// a WorkerHandler.
//
// Ownership: the object that implements the handler holds its WorkerThread as
// its LAST data member. Members are destroyed in reverse order, so the
// WorkerThread's destructor (the stop protocol, then a join) runs before any
// other member goes away, and the thread never sees a half-destroyed owner. A
// handler whose overrides live in a subclass must make sure the subclass
// cannot outlive a running thread (StreamSession does this through
// MakeSession). The thread is never detached.
//
// The stop is cooperative: every blocking wait on the worker thread watches
// StopEvent() (and any interrupt of its own), so the final join is bounded.
class WorkerThread {
 public:
  static constexpr int kStopWaitMs = 5000;

  explicit WorkerThread(WorkerHandler& handler) : handler_(handler) {}
  // Stop(); the thread has ended when this returns.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Starts the thread (once; later calls do nothing). Call it when the
  // handler is fully constructed.
  void Start();
  // Safe from any thread.
  bool Post(Message message) { return queue_.Post(std::move(message)); }
  bool Post(unsigned id, std::intptr_t wParam = 0, std::intptr_t lParam = 0) { return queue_.Post(id, wParam, lParam); }
  // Ends the message loop after the message being handled.
  void PostQuit() { queue_.PostQuit(); }

  // First half of the stop protocol, never blocks: sets the stop signal and
  // posts quit (the first call only).
  void RequestStop();
  // The stop protocol: RequestStop(), then up to 5000 ms for the stopped
  // event and up to 5000 ms for the thread to end, then a join (which the
  // cooperative waits keep bounded). Returns true when both waits ended in
  // time. Safe to call more than once and before Start(). Called on the
  // worker thread itself it only requests the stop and returns false; the
  // owner's later Stop() joins.
  bool Stop();

  StopSignal& StopEvent() { return stopEvent_; }
  MessageQueue& Queue() { return queue_; }
  // Owner's thread: started and not yet joined.
  bool IsRunning() const { return thread_.joinable(); }
  // Any thread: true on the worker thread itself.
  bool OnWorkerThread() const { return std::this_thread::get_id() == workerId_.load(); }

 private:
  void Run();

  WorkerHandler& handler_;
  MessageQueue queue_;
  StopSignal stopEvent_;
  Event stoppedEvent_;
  Event exitedEvent_{true};
  std::atomic<std::thread::id> workerId_{};
  std::atomic<bool> stopRequested_{false};
  std::thread thread_;
};

}  // namespace vantrel
