#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/log.hpp"

namespace vantrel {

// A value that takes long to find out (an ALSA device scan, a host-name
// lookup), found on a thread of its own so the main thread never waits for
// it. The first search starts at construction, before the window runs, and
// Get() waits for that one only; later Refresh() calls search in the
// background and the next Get() sees the result.
//
// Threads: Get and Refresh on the owner's thread; the search thread only runs
// the function and stores its result. The destructor joins it.
template <class T>
class BackgroundValue {
 public:
  using Function = std::function<T()>;

  explicit BackgroundValue(Function find) : find_(std::move(find)) { Refresh(); }
  ~BackgroundValue() {
    if (thread_.joinable()) thread_.join();
  }
  BackgroundValue(const BackgroundValue&) = delete;
  BackgroundValue& operator=(const BackgroundValue&) = delete;

  // The latest value found.
  T Get() {
    std::unique_lock lock(lock_);
    found_.wait(lock, [this] { return value_.has_value(); });
    return *value_;
  }

  // Starts a fresh search unless one is running.
  void Refresh() {
    {
      std::lock_guard lock(lock_);
      if (searching_) return;
      searching_ = true;
    }
    // The previous search has finished (searching_ was clear): the join is
    // immediate.
    if (thread_.joinable()) thread_.join();
    try {
      thread_ = std::thread([this] { Search(); });
    } catch (const std::system_error& e) {
      LogWarn("background", std::string("no thread for a background search, searching here: ") + e.what());
      Search();
    }
  }

 private:
  void Search() {
    T value = find_();
    {
      std::lock_guard lock(lock_);
      value_ = std::move(value);
      searching_ = false;
    }
    found_.notify_all();
  }

  Function find_;
  std::mutex lock_;
  std::condition_variable found_;
  std::optional<T> value_;  // guarded by lock_
  bool searching_ = false;  // guarded by lock_
  std::thread thread_;      // owner's thread only
};

}  // namespace vantrel
