#include "core/worker.hpp"

#include <cstdlib>

#include "core/log.hpp"

namespace vantrel {

WorkerThread::~WorkerThread() {
  if (OnWorkerThread()) {
    // Joining itself is impossible and detaching would leave the thread
    // running on a freed object: this is a bug in the owner.
    LogError("worker", "a worker thread destroyed its own owner");
    std::abort();
  }
  Stop();
}

void WorkerThread::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void WorkerThread::Run() {
  workerId_.store(std::this_thread::get_id());
  Message m;
  while (queue_.Get(m)) handler_.OnMessage(m);
  handler_.OnThreadEnd();
  stoppedEvent_.Set();
  exitedEvent_.Set();
}

void WorkerThread::RequestStop() {
  if (stopRequested_.exchange(true)) return;  // the signal is set once
  stopEvent_.Set();
  queue_.PostQuit();
}

bool WorkerThread::Stop() {
  RequestStop();
  if (OnWorkerThread()) return false;
  if (!thread_.joinable()) return true;
  bool inTime = stoppedEvent_.Wait(kStopWaitMs);
  inTime = exitedEvent_.Wait(kStopWaitMs) && inTime;
  thread_.join();
  return inTime;
}

}  // namespace vantrel
