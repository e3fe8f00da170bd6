#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

// A posted thread message. `text` carries a title by value, so the receiver
// owns its copy and the sender may change or free its own at once.
struct Message {
  unsigned id = 0;
  std::intptr_t wParam = 0;
  std::intptr_t lParam = 0;
  std::string text;
};

// The message queue of one worker thread, with thread timers delivered into
// the same queue as kMsgTimer (wParam = timer id). Post and the timer calls
// are safe from any thread; Get is called by the owning thread only.
class MessageQueue {
 public:
  using Clock = std::chrono::steady_clock;

  bool Post(Message message);
  bool Post(unsigned id, std::intptr_t wParam = 0, std::intptr_t lParam = 0) {
    return Post(Message{id, wParam, lParam, {}});
  }
  void PostQuit();
  // Posts the message so that it is taken no earlier than `when` (at once if
  // that has passed); messages due at the same time keep their order. A
  // device that knows when its data will be ready wakes the thread only then.
  bool PostAt(Message message, Clock::time_point when);

  // Blocks until a message or a due timer is available. Returns false once the
  // quit message is taken (the loop must end).
  bool Get(Message& out);
  // Like Get but returns false also when nothing arrives within timeoutMs;
  // `quit` tells which.
  bool GetFor(Message& out, int timeoutMs, bool& quit);

  // Starts (or restarts) a periodic timer; returns the id (never 0).
  unsigned SetTimer(unsigned id, int periodMs);
  void KillTimer(unsigned id);

 private:
  struct Timer {
    unsigned id;
    std::chrono::milliseconds period;
    Clock::time_point due;
  };
  bool TakeLocked(Message& out, Clock::time_point now);
  Clock::time_point NextDueLocked() const;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Message> messages_;
  std::deque<std::pair<Clock::time_point, Message>> delayed_;  // by due time
  std::vector<Timer> timers_;
  bool quit_ = false;
};

}  // namespace vantrel
