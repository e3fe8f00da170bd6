/*
 * Posted calls go into a queue under a mutex. The event is set only when the queue turns
 * non-empty. A notifier on the event's fd then runs Deliver on the main thread, which drains the
 * queue.
 */
#include "app/main_thread_calls.hpp"

#include <QCoreApplication>

namespace vantrel {

MainThreadCalls::MainThreadCalls() { Watch(); }

void MainThreadCalls::Watch() {
  if (notifier_ || QCoreApplication::instance() == nullptr) return;
  notifier_.emplace(ready_.fd(), QSocketNotifier::Read);
  QObject::connect(&*notifier_, &QSocketNotifier::activated, &*notifier_, [this] {
    // Consumes the event before draining, so a Post made during delivery sets it again and is not
    // missed.
    ready_.TryConsume();
    Deliver();
  });
  // Calls queued before the notifier existed.
  bool pending;
  {
    std::lock_guard lock(lock_);
    pending = !calls_.empty();
  }
  if (pending) ready_.Set();
}

void MainThreadCalls::Post(std::function<void()> call) {
  bool wasEmpty;
  {
    std::lock_guard lock(lock_);
    wasEmpty = calls_.empty();
    calls_.push_back(std::move(call));
  }
  // Only the post that makes the queue non-empty sets the event; later posts join the drain that
  // is already due.
  if (wasEmpty) ready_.Set();
}

void MainThreadCalls::Deliver() {
  for (;;) {
    std::function<void()> call;
    {
      std::lock_guard lock(lock_);
      if (calls_.empty()) return;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    call();
  }
}

}  // namespace vantrel
