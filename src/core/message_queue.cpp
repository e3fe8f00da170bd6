/*
 * Implements one thread's message queue. A single mutex guards the immediate messages, the delayed
 * messages sorted by due time, the periodic timers and the quit flag, and one condition variable
 * wakes the reader after a change. GetFor checks quit before anything else, so a pending quit wins
 * over queued work. It then takes from TakeLocked, or sleeps until the earlier of its own limit
 * and the next due time.
 */
#include "core/message_queue.hpp"

#include <algorithm>

#include "core/result_codes.hpp"

namespace vantrel {

bool MessageQueue::Post(Message message) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }
  cv_.notify_one();
  return true;
}

bool MessageQueue::PostAt(Message message, Clock::time_point when) {
  {
    std::lock_guard lock(mutex_);
    // upper_bound puts the message after every entry with the same due time, so equal times keep
    // their posting order.
    const auto at = std::upper_bound(delayed_.begin(), delayed_.end(), when,
                                     [](Clock::time_point t, const auto& entry) { return t < entry.first; });
    delayed_.emplace(at, when, std::move(message));
  }
  cv_.notify_one();
  return true;
}

void MessageQueue::PostQuit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  cv_.notify_one();
}

unsigned MessageQueue::SetTimer(unsigned id, int periodMs) {
  // Id 0 is replaced by 1, so the returned id is never 0.
  if (id == 0) id = 1;
  // Periods below 1 ms are raised to 1, so TakeLocked's catch-up loop always moves the due time
  // forward.
  const auto period = std::chrono::milliseconds(std::max(1, periodMs));
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; });
    if (it != timers_.end()) {
      it->period = period;
      // Restarting an existing timer moves its next tick a full period from now.
      it->due = Clock::now() + period;
    } else {
      timers_.push_back(Timer{id, period, Clock::now() + period});
    }
  }
  cv_.notify_one();
  return id;
}

void MessageQueue::KillTimer(unsigned id) {
  std::lock_guard lock(mutex_);
  std::erase_if(timers_, [&](const Timer& t) { return t.id == id; });
}

MessageQueue::Clock::time_point MessageQueue::NextDueLocked() const {
  auto next = delayed_.empty() ? Clock::time_point::max() : delayed_.front().first;
  for (const auto& t : timers_) next = std::min(next, t.due);
  return next;
}

// Posted messages come first, then delayed ones that are due; a due timer is
// delivered when the queue is empty, as a thread timer would be.
bool MessageQueue::TakeLocked(Message& out, Clock::time_point now) {
  if (!messages_.empty()) {
    out = std::move(messages_.front());
    messages_.pop_front();
    return true;
  }
  if (!delayed_.empty() && delayed_.front().first <= now) {
    out = std::move(delayed_.front().second);
    delayed_.pop_front();
    return true;
  }
  for (auto& t : timers_) {
    if (t.due <= now) {
      out = Message{kMsgTimer, static_cast<std::intptr_t>(t.id), 0, {}};
      // Missed periods collapse into one tick.
      while (t.due <= now) t.due += t.period;
      return true;
    }
  }
  return false;
}

bool MessageQueue::Get(Message& out) {
  bool quit = false;
  // With no limit, GetFor returns false only on quit.
  while (!GetFor(out, -1, quit)) {
    if (quit) return false;
  }
  return true;
}

bool MessageQueue::GetFor(Message& out, int timeoutMs, bool& quit) {
  std::unique_lock lock(mutex_);
  const auto limit = timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
  quit = false;
  for (;;) {
    if (quit_) {
      quit = true;
      return false;
    }
    const auto now = Clock::now();
    if (TakeLocked(out, now)) return true;
    if (now >= limit) return false;
    const auto until = std::min(limit, NextDueLocked());
    // Nothing is pending and there is no limit: sleep until a Post, PostAt, SetTimer or PostQuit
    // notifies.
    if (until == Clock::time_point::max()) {
      cv_.wait(lock);
    } else {
      cv_.wait_until(lock, until);
    }
  }
}

}  // namespace vantrel
