#include "core/message_queue.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Clock = MessageQueue::Clock;

Message Msg(unsigned id) { return Message{id, 0, 0, {}}; }

bool Take(MessageQueue& q, Message& m, int timeoutMs) {
  bool quit = false;
  return q.GetFor(m, timeoutMs, quit);
}

TEST(MessageQueuePostAt, DelayedMessagesComeInDueOrderAfterPostedOnes) {
  MessageQueue q;
  const auto now = Clock::now();
  q.PostAt(Msg(1), now + 60ms);
  q.PostAt(Msg(2), now + 60ms);  // same time: keeps its order behind 1
  q.PostAt(Msg(3), now + 20ms);
  q.PostAt(Msg(4), now - 1s);  // already due
  q.Post(5);
  Message m;
  std::vector<unsigned> order;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(Take(q, m, 2000)) << i;
    order.push_back(m.id);
  }
  EXPECT_EQ(order, (std::vector<unsigned>{5, 4, 3, 1, 2}));
  EXPECT_FALSE(Take(q, m, 0));
}

TEST(MessageQueuePostAt, NotTakenBeforeItIsDueButWakesAWaiterWhenItIs) {
  MessageQueue q;
  q.PostAt(Message{7, 1, 2, {}}, Clock::now() + 10s);
  Message m;
  EXPECT_FALSE(Take(q, m, 30));
  // A waiter blocked with no timeout wakes for a delayed message posted
  // from another thread.
  MessageQueue r;
  std::thread poster([&r] { r.PostAt(Msg(8), Clock::now() + 30ms); });
  ASSERT_TRUE(r.Get(m));
  EXPECT_EQ(m.id, 8u);
  poster.join();
}

}  // namespace
}  // namespace vantrel
