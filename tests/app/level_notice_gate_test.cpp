#include "app/level_notice_gate.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Clock = LevelNoticeGate::Clock;

LevelRecord Level(float db) { return {db, db, db, db}; }
const LevelRecord kSilence = Level(-100.0f);

TEST(LevelNoticeGate, OneDeliveryPerIntervalCarryingTheNewestRecord) {
  LevelNoticeGate gate(35ms);
  const Clock::time_point t0{};
  EXPECT_TRUE(gate.Offer(Level(-10), t0));
  // Queued and not yet taken: later records only replace what it will show.
  EXPECT_FALSE(gate.Offer(Level(-11), t0 + 5ms));
  EXPECT_FALSE(gate.Offer(Level(-12), t0 + 10ms));
  EXPECT_EQ(gate.Take(), Level(-12));
  // Taken, but too soon after the last delivery: kept, not queued.
  EXPECT_FALSE(gate.Offer(Level(-13), t0 + 23ms));
  // Once the interval has passed the next record is queued again.
  EXPECT_TRUE(gate.Offer(Level(-14), t0 + 46ms));
  EXPECT_EQ(gate.Take(), Level(-14));
}

TEST(LevelNoticeGate, BuffersSlowerThanTheIntervalAllGoThrough) {
  LevelNoticeGate gate(35ms);
  Clock::time_point t{};
  for (int i = 0; i < 10; ++i, t += 46ms) {
    ASSERT_TRUE(gate.Offer(Level(static_cast<float>(-i)), t)) << i;
    EXPECT_EQ(gate.Take(), Level(static_cast<float>(-i)));
  }
}

TEST(LevelNoticeGate, SilenceAlwaysGoesThroughAndIsNotHidden) {
  LevelNoticeGate gate(35ms);
  const Clock::time_point t0{};
  EXPECT_TRUE(gate.Offer(Level(-10), t0));
  EXPECT_EQ(gate.Take(), Level(-10));
  // The stop's silence right after a delivery is queued at once...
  EXPECT_TRUE(gate.Offer(kSilence, t0 + 1ms));
  // ...and a record from a buffer still in flight does not replace it.
  EXPECT_FALSE(gate.Offer(Level(-20), t0 + 2ms));
  EXPECT_EQ(gate.Take(), kSilence);
  // Silence offered while a record is queued replaces it.
  EXPECT_TRUE(gate.Offer(Level(-5), t0 + 100ms));
  EXPECT_FALSE(gate.Offer(kSilence, t0 + 101ms));
  EXPECT_EQ(gate.Take(), kSilence);
}

TEST(LevelNoticeGate, SwitchedOffNothingCrosses) {
  LevelNoticeGate gate(35ms);
  gate.SetEnabled(false);
  EXPECT_FALSE(gate.Offer(Level(-10), Clock::time_point{}));
  EXPECT_FALSE(gate.Offer(kSilence, Clock::time_point{} + 1s));
  gate.SetEnabled(true);
  EXPECT_TRUE(gate.Offer(Level(-3), Clock::time_point{} + 2s));
  EXPECT_EQ(gate.Take(), Level(-3));
}

}  // namespace
}  // namespace vantrel
