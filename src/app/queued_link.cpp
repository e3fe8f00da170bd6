#include "app/queued_link.hpp"

#include <QCoreApplication>

namespace vantrel {

QueuedMainWindowLink::QueuedMainWindowLink(QObject* parent) : QObject(parent) {
  if (QCoreApplication::instance() != nullptr) WatchQueue();
}

void QueuedMainWindowLink::SetController(EncoderController* controller) {
  controller_ = controller;
  if (!notifier_ && QCoreApplication::instance() != nullptr) WatchQueue();
}

void QueuedMainWindowLink::WatchQueue() {
  notifier_.emplace(ready_.fd(), QSocketNotifier::Read);
  connect(&*notifier_, &QSocketNotifier::activated, this, [this] {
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

void QueuedMainWindowLink::Enqueue(std::function<void()> call) {
  bool wasEmpty;
  {
    std::lock_guard lock(lock_);
    wasEmpty = calls_.empty();
    calls_.push_back(std::move(call));
  }
  if (wasEmpty) ready_.Set();
}

void QueuedMainWindowLink::Deliver() {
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
