#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "core/event.hpp"

namespace vantrel {

// The thread of one title source and its stop signal. The body runs once;
// every wait in it must include StopEvent(), which makes Stop() bounded. Each
// Start gets a fresh signal (a stop is never taken back). Owner's thread:
// Start, Stop; body: the source's thread.
class SourceThread {
 public:
  SourceThread() = default;
  ~SourceThread() { Stop(); }
  SourceThread(const SourceThread&) = delete;
  SourceThread& operator=(const SourceThread&) = delete;

  void Start(std::function<void()> body) {
    Stop();
    stop_ = std::make_unique<StopSignal>();
    thread_ = std::thread(std::move(body));
  }
  // Sets the stop signal and joins the thread.
  void Stop() {
    stop_->Set();
    if (thread_.joinable()) thread_.join();
  }
  bool Running() const { return thread_.joinable(); }
  // The body's stop signal; valid from Start until the next Start.
  Event& StopEvent() { return *stop_; }

 private:
  std::unique_ptr<StopSignal> stop_ = std::make_unique<StopSignal>();
  std::thread thread_;
};

}  // namespace vantrel
