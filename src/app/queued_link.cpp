#include "app/queued_link.hpp"

namespace vantrel {

QueuedMainWindowLink::QueuedMainWindowLink(QObject* parent)
    : QObject(parent), notifier_(ready_.fd(), QSocketNotifier::Read) {
  connect(&notifier_, &QSocketNotifier::activated, this, [this] {
    ready_.TryConsume();
    Deliver();
  });
}

void QueuedMainWindowLink::Queue(std::function<void()> call) {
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
    if (controller_ != nullptr) call();
  }
}

}  // namespace vantrel
