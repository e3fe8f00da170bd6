#include "core/worker.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "core/event.hpp"
#include "core/message_queue.hpp"
#include "core/result_codes.hpp"
#include "core/unique_fd.hpp"
#include "core/wait_any.hpp"

using namespace vantrel;
using Clock = std::chrono::steady_clock;

namespace {
long MsSince(Clock::time_point t0) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}
}  // namespace

TEST(Event, AutoResetIsConsumedByTheWaitThatSeesIt) {
  Event e;
  EXPECT_FALSE(e.Poll());
  e.Set();
  e.Set();  // two sets before a wait are one signal
  EXPECT_TRUE(e.Wait(100));
  EXPECT_FALSE(e.Poll());
}

TEST(Event, ManualResetStaysSetUntilReset) {
  Event e(true);
  e.Set();
  EXPECT_TRUE(e.Poll());
  EXPECT_TRUE(e.Wait(10));
  e.Reset();
  EXPECT_FALSE(e.Poll());
}

TEST(Event, WaitTimesOutAfterAboutTheLimit) {
  Event e;
  const auto t0 = Clock::now();
  EXPECT_FALSE(e.Wait(50));
  EXPECT_GE(MsSince(t0), 45);
}

TEST(Event, SetFromAnotherThreadWakesTheWaiter) {
  Event e;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    e.Set();
  });
  EXPECT_TRUE(e.Wait(5000));
  t.join();
}

TEST(WaitAny, FirstListedWinsWhenSeveralAreReady) {
  Event stop, interrupt;
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  UniqueFd a(sv[0]), b(sv[1]);
  ASSERT_EQ(::write(b.get(), "x", 1), 1);  // a is readable
  stop.Set();
  interrupt.Set();
  // Socket first: it wins and neither event is consumed.
  EXPECT_EQ(WaitAny({WaitItem::ForSocket(a.get(), POLLIN), WaitItem::ForEvent(stop), WaitItem::ForEvent(interrupt)}, 0),
            0);
  EXPECT_EQ(WaitAny({WaitItem::ForEvent(stop), WaitItem::ForEvent(interrupt), WaitItem::ForSocket(a.get(), POLLIN)}, 0),
            0);
  // The stop event was consumed by that wait; next in line is the interrupt.
  EXPECT_EQ(WaitAny({WaitItem::ForEvent(stop), WaitItem::ForEvent(interrupt), WaitItem::ForSocket(a.get(), POLLIN)}, 0),
            1);
  EXPECT_EQ(WaitAny({WaitItem::ForEvent(stop), WaitItem::ForEvent(interrupt), WaitItem::ForSocket(a.get(), POLLIN)}, 0),
            2);
}

TEST(WaitAny, TimesOutWhenNothingIsReady) {
  Event e;
  const auto t0 = Clock::now();
  EXPECT_EQ(WaitAny({WaitItem::ForEvent(e)}, 30), kWaitTimeout);
  EXPECT_GE(MsSince(t0), 25);
}

TEST(MessageQueue, DeliversPostedMessagesInOrderThenQuits) {
  MessageQueue q;
  q.Post(1);
  q.Post(Message{2, 7, 8, "title"});
  q.PostQuit();
  Message m;
  // Quit ends the loop at once: what is still queued is not delivered.
  EXPECT_FALSE(q.Get(m));
  MessageQueue q2;
  q2.Post(1);
  q2.Post(Message{2, 7, 8, "title"});
  ASSERT_TRUE(q2.Get(m));
  EXPECT_EQ(m.id, 1u);
  ASSERT_TRUE(q2.Get(m));
  EXPECT_EQ(m.id, 2u);
  EXPECT_EQ(m.wParam, 7);
  EXPECT_EQ(m.text, "title");
}

TEST(MessageQueue, TimerTicksPeriodicallyUntilKilled) {
  MessageQueue q;
  q.SetTimer(1, 20);
  Message m;
  bool quit = false;
  int ticks = 0;
  const auto t0 = Clock::now();
  while (ticks < 3 && q.GetFor(m, 1000, quit)) {
    EXPECT_EQ(m.id, kMsgTimer);
    EXPECT_EQ(m.wParam, 1);
    ++ticks;
  }
  EXPECT_EQ(ticks, 3);
  EXPECT_GE(MsSince(t0), 55);
  q.KillTimer(1);
  EXPECT_FALSE(q.GetFor(m, 60, quit));
  EXPECT_FALSE(quit);
}

namespace {
// A worker whose message handler blocks in a wait that watches its stop
// signal, as every worker of the program does. The thread is its last member.
class BlockingWorker : private WorkerHandler {
 public:
  BlockingWorker() { thread.Start(); }
  std::atomic<bool> entered{false};
  std::atomic<bool> sawStop{false};
  std::atomic<int> handled{0};
  std::atomic<bool> ended{false};
  WorkerThread thread{*this};

 private:
  void OnMessage(const Message& m) override {
    if (m.id == 1) {
      entered = true;
      Event never;
      sawStop = WaitAny({WaitItem::ForEvent(thread.StopEvent()), WaitItem::ForEvent(never)}, 60000) == 0;
    }
    ++handled;
  }
  void OnThreadEnd() override { ended = true; }
};
}  // namespace

TEST(Worker, BlockedWorkerIsStoppedWithinTheBound) {
  BlockingWorker w;
  w.thread.Post(1);
  while (!w.entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto t0 = Clock::now();
  EXPECT_TRUE(w.thread.Stop());
  EXPECT_LT(MsSince(t0), 1000);
  EXPECT_TRUE(w.sawStop);
  EXPECT_TRUE(w.ended);
  EXPECT_FALSE(w.thread.IsRunning());
  // The stop signal stays set: nothing consumed it.
  EXPECT_TRUE(w.thread.StopEvent().IsSet());
}

TEST(Worker, IdleWorkerStopsAsSoonAsItsThreadEnds) {
  BlockingWorker w;
  const auto t0 = Clock::now();
  EXPECT_TRUE(w.thread.Stop());
  EXPECT_LT(MsSince(t0), 200);
  EXPECT_TRUE(w.ended);
  EXPECT_TRUE(w.thread.Stop());  // a second stop is harmless
}

TEST(Worker, StressStartPostStop) {
  for (int round = 0; round < 50; ++round) {
    auto w = std::make_unique<BlockingWorker>();
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t) {
      posters.emplace_back([&w] {
        for (int i = 0; i < 100; ++i) w->thread.Post(2);
      });
    }
    if (round % 2 == 0) w->thread.Post(1);
    for (auto& t : posters) t.join();
    EXPECT_TRUE(w->thread.Stop());
    EXPECT_TRUE(w->ended);
  }
}

// Destroying the owner while its thread is blocked in a wait needs no stop
// call: the thread, the last member, is stopped and joined first.
TEST(Worker, DestroyingABusyOwnerStopsAndJoinsItsThread) {
  for (int round = 0; round < 20; ++round) {
    auto w = std::make_unique<BlockingWorker>();
    w->thread.Post(1);
    for (int i = 0; i < 10; ++i) w->thread.Post(2);
    while (!w->entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto t0 = Clock::now();
    w.reset();
    EXPECT_LT(MsSince(t0), 1000);
  }
}

// A stop asked for on the worker's own thread only requests it; the owner's
// Stop joins (the thread is never detached).
namespace {
class SelfStoppingWorker : private WorkerHandler {
 public:
  SelfStoppingWorker() { thread.Start(); }
  std::atomic<int> selfStopResult{-1};
  WorkerThread thread{*this};

 private:
  void OnMessage(const Message&) override { selfStopResult = thread.Stop() ? 1 : 0; }
};
}  // namespace

TEST(Worker, StopOnItsOwnThreadOnlyRequestsTheStop) {
  SelfStoppingWorker w;
  w.thread.Post(1);
  const auto t0 = Clock::now();
  while (w.selfStopResult == -1 && MsSince(t0) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(w.selfStopResult, 0);
  EXPECT_TRUE(w.thread.IsRunning());  // still joinable: not detached
  EXPECT_TRUE(w.thread.Stop());
  EXPECT_FALSE(w.thread.IsRunning());
}

// Two waits on two threads watch one stop signal, as the session and an
// output do: one Set ends both, and nobody sets it again.
TEST(StopSignal, OneSetEndsEveryWaitThatWatchesIt) {
  StopSignal stop;
  Event never;
  std::atomic<int> ended{0};
  auto waiter = [&] {
    if (WaitAny({WaitItem::ForEvent(never), WaitItem::ForEvent(stop)}, 10000) == 1) ++ended;
  };
  std::thread a(waiter), b(waiter);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stop.Set();
  a.join();
  b.join();
  EXPECT_EQ(ended, 2);
  EXPECT_TRUE(stop.Poll());
  EXPECT_TRUE(stop.Wait(0));
}
