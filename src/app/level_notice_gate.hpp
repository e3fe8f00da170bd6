#pragma once

#include <chrono>
#include <mutex>

#include "core/main_window_link.hpp"

namespace vantrel {

// Decides which level records travel from the session thread to the main
// thread. A meter cannot show more than a couple of dozen records a second,
// and every record that crosses costs the main thread a wake-up and two
// paints, so at most one record per interval is delivered: the newest one,
// the older ones in between would be overdrawn unseen. The levels themselves
// (peaks and holds) are computed per buffer as before, so no peak is lost,
// only intermediate frames of the animation. A record of silence (the stop)
// always goes through and is not overwritten before it is delivered. A front
// end without meters switches the gate off and nothing crosses.
//
// Offer from any thread, Take on the main thread.
class LevelNoticeGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDefaultInterval{35};

  explicit LevelNoticeGate(std::chrono::milliseconds interval = kDefaultInterval) : interval_(interval) {}

  void SetEnabled(bool on);
  // Keeps the record as the newest. True when the caller must queue one
  // delivery (which will Take); false when one is queued already or the
  // record came too soon after the last delivery (it is then kept and shown
  // if nothing newer comes before the next delivery).
  bool Offer(const LevelRecord& record, Clock::time_point now);
  // The newest record, for a queued delivery; allows the next one.
  LevelRecord Take();

 private:
  static bool IsSilence(const LevelRecord& record);

  std::mutex lock_;
  const std::chrono::milliseconds interval_;
  bool enabled_ = true;
  bool queued_ = false;
  bool everQueued_ = false;
  Clock::time_point lastQueued_{};
  LevelRecord newest_{};
};

}  // namespace vantrel
