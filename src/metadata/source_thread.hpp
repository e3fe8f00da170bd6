#pragma once

#include <functional>
#include <thread>

#include "core/event.hpp"

namespace vantrel {

// The thread of one title source and its stop signal (a manual-reset event).
// The body runs once; every wait in it must include StopEvent(), which makes
// Stop() bounded. Owner's thread: Start, Stop; body: the source's thread.
class SourceThread {
 public:
  SourceThread() = default;
  ~SourceThread() { Stop(); }
  SourceThread(const SourceThread&) = delete;
  SourceThread& operator=(const SourceThread&) = delete;

  void Start(std::function<void()> body) {
    Stop();
    stop_.Reset();
    thread_ = std::thread(std::move(body));
  }
  // Signals the stop event and joins the thread.
  void Stop() {
    stop_.Set();
    if (thread_.joinable()) thread_.join();
  }
  bool Running() const { return thread_.joinable(); }
  Event& StopEvent() { return stop_; }

 private:
  Event stop_{true};
  std::thread thread_;
};

}  // namespace vantrel
