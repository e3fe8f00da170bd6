/*
 * Throttles level records under one mutex. Offer stores each record and says when a delivery must
 * be queued, and Take returns the newest record and reopens the gate.
 */
#include "app/level_notice_gate.hpp"

#include "pipeline/level_meter.hpp"

namespace vantrel {

void LevelNoticeGate::SetEnabled(bool on) {
  std::lock_guard lock(lock_);
  enabled_ = on;
}

bool LevelNoticeGate::IsSilence(const LevelRecord& record) {
  for (float v : record) {
    // A record is silence only when every value is at or below the silence threshold.
    if (v > LevelMeter::kSilenceDb) return false;
  }
  return true;
}

bool LevelNoticeGate::Offer(const LevelRecord& record, Clock::time_point now) {
  std::lock_guard lock(lock_);
  if (!enabled_) return false;
  const bool silence = IsSilence(record);
  if (queued_) {
    // The queued delivery shows the newest record, but never hides a stop.
    if (silence || !IsSilence(newest_)) newest_ = record;
    return false;
  }
  newest_ = record;
  // Silence skips the interval check; with 35 ms, a non-silent record 20 ms after the last queue
  // is only kept.
  if (!silence && everQueued_ && now - lastQueued_ < interval_) return false;
  queued_ = true;
  everQueued_ = true;
  lastQueued_ = now;
  return true;
}

LevelRecord LevelNoticeGate::Take() {
  std::lock_guard lock(lock_);
  queued_ = false;
  return newest_;
}

}  // namespace vantrel
