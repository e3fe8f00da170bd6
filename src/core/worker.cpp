#include "core/worker.hpp"

#include <pthread.h>

namespace vantrel {

Worker::Worker() = default;

Worker::~Worker() {
  // Subclasses stop the thread in their own destructor; this is the last
  // line of defence so no thread ever outlives its object.
  if (thread_.joinable()) {
    stopEvent_.Set();
    queue_.PostQuit();
    thread_.join();
  }
}

void Worker::StartThread() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void Worker::Run() {
  Message m;
  while (queue_.Get(m)) OnMessage(m);
  OnThreadEnd();
  stoppedEvent_.Set();
  exitedEvent_.Set();
}

bool Worker::StopThread() {
  if (!thread_.joinable()) return true;
  stopEvent_.Set();
  queue_.PostQuit();
  OnStopRequested();
  bool inTime = stoppedEvent_.Wait(kStopWaitMs);
  inTime = exitedEvent_.Wait(kStopWaitMs) && inTime;
  // Cooperative end: the thread's waits all watch the stop event, so this
  // join completes even if the bounded waits above ran out.
  if (std::this_thread::get_id() != thread_.get_id()) {
    thread_.join();
  } else {
    thread_.detach();
  }
  return inTime;
}

}  // namespace vantrel
