#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/event.hpp"
#include "core/wait_any.hpp"

namespace vantrel {

enum class StoppableOutcome { kDone, kStopped, kTimedOut, kNoThread };

// Runs a blocking call nothing can interrupt (a host-name lookup) on a helper
// thread and waits for its result, for any of `wakers` (stop, interrupt;
// null entries are skipped) or for timeoutMs (-1: no limit). A call still
// running when the wait gives up finishes on its own and its result is thrown
// away: the thread co-owns everything it touches, so detaching it is safe.
// Any thread.
template <typename Result, typename Work>
StoppableOutcome RunStoppable(Work work, const std::vector<Event*>& wakers, int timeoutMs, Result& out,
                              std::string* whyNoThread = nullptr) {
  struct Shared {
    std::mutex lock;  // the event alone is no fence the thread checkers can see
    Event done{/*manualReset=*/true};
    Result result{};
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, work = std::move(work)]() mutable {
      Result result = work();
      {
        std::lock_guard lock(shared->lock);
        shared->result = std::move(result);
      }
      shared->done.Set();
    }).detach();
  } catch (const std::system_error& e) {
    if (whyNoThread != nullptr) *whyNoThread = e.what();
    return StoppableOutcome::kNoThread;
  }
  std::vector<WaitItem> items;
  for (Event* e : wakers) {
    if (e != nullptr) items.push_back(WaitItem::ForEvent(*e));
  }
  items.push_back(WaitItem::ForEvent(shared->done));
  const int which = WaitAny(items, timeoutMs);
  if (which == static_cast<int>(items.size()) - 1) {
    std::lock_guard lock(shared->lock);
    out = std::move(shared->result);
    return StoppableOutcome::kDone;
  }
  return which < 0 ? StoppableOutcome::kTimedOut : StoppableOutcome::kStopped;
}

}  // namespace vantrel
