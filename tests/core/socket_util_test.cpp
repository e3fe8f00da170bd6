// Sends on a connected non-blocking socket against loopback peers: the
// pending waits with their precedence and result codes.

#include "core/socket_util.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/event.hpp"
#include "core/net_address.hpp"
#include "core/result_codes.hpp"
#include "http_out/loopback.hpp"

namespace vantrel {
namespace {

using testing::TestListener;

constexpr int kWaitMs = 5000;

struct Connected {
  TestListener listener;
  UniqueFd client;
  UniqueFd peer;
};

// A connected pair on loopback. Small buffers so a large send goes pending.
bool MakePair(Connected& c, int sendBuffer = 0) {
  if (!c.listener.ok()) return false;
  NetAddress a;
  std::string error;
  if (!ResolveHost("127.0.0.1", c.listener.port(), a, error)) return false;
  c.client = CreateStreamSocket(a.family, sendBuffer);
  if (!c.client) return false;
  const int r = StartConnect(c.client.get(), a);
  if (r != kOk && r != kInProgress) return false;
  c.peer = c.listener.Accept(kWaitMs);
  return c.peer && PollConnectState(c.client.get()) == ConnectState::kConnected;
}

TEST(SocketUtil, SmallSendCompletesAtOnce) {
  Connected c;
  ASSERT_TRUE(MakePair(c));
  StopSignal stop;
  StopSignal interrupt;
  stop.Set();  // events only matter once a send has to wait
  EXPECT_EQ(SendBytes(c.client.get(), "hello", 5, 1000, &stop, &interrupt), IoResult::Done(5));
  EXPECT_EQ(testing::ReadCount(c.peer.get(), 5, kWaitMs), "hello");
}

// Frames sent with "more follows" stay with the kernel until one without it
// comes; then the peer gets them all at once.
TEST(SocketUtil, MoreFollowsHoldsFramesUntilTheLastOfTheGroup) {
  Connected c;
  ASSERT_TRUE(MakePair(c));
  const auto start = std::chrono::steady_clock::now();
  for (const char* frame : {"one ", "two ", "three "}) {
    ASSERT_EQ(SendBytes(c.client.get(), frame, static_cast<int>(std::strlen(frame)), 1000, nullptr, nullptr, nullptr,
                        true),
              IoResult::Done(static_cast<int>(std::strlen(frame))));
  }
  pollfd p{c.peer.get(), POLLIN, 0};
  const int ready = ::poll(&p, 1, 50);
  // The kernel lets held bytes go after 200 ms anyway; a test thread held up
  // that long proves nothing either way.
  if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(150)) {
    EXPECT_EQ(ready, 0) << "held frames reached the peer early";
  }
  ASSERT_EQ(SendBytes(c.client.get(), "four", 4, 1000, nullptr, nullptr), IoResult::Done(4));
  EXPECT_EQ(testing::ReadCount(c.peer.get(), 18, kWaitMs), "one two three four");
}

// A send bigger than both socket buffers, to a peer that does not read, has
// to wait; what ends the wait decides the result.
TEST(SocketUtil, PendingSendResults) {
  struct Case {
    const char* name;
    bool setStop;
    bool setInterrupt;
    int timeoutMs;
    IoResult expected;
    bool failed;
  };
  const std::vector<Case> cases = {
      {"stop", true, false, kWaitMs, IoResult::Stopped(), false},
      {"interrupt", false, true, kWaitMs, IoResult::Interrupted(), false},
      {"both: stop first", true, true, kWaitMs, IoResult::Stopped(), false},
      {"time-out", false, false, 200, IoResult::Failed(), true},
  };
  const std::vector<char> big(8 * 1024 * 1024, 'x');
  for (const auto& k : cases) {
    Connected c;
    ASSERT_TRUE(MakePair(c, 16384)) << k.name;
    StopSignal stop;
    StopSignal interrupt;
    std::thread setter([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (k.setInterrupt) interrupt.Set();
      if (k.setStop) stop.Set();
    });
    // Let both be set before the wait starts for the precedence case.
    if (k.setStop && k.setInterrupt) setter.join();
    bool pendingFailed = false;
    EXPECT_EQ(SendBytes(c.client.get(), big.data(), static_cast<int>(big.size()), k.timeoutMs, &stop, &interrupt,
                        &pendingFailed),
              k.expected)
        << k.name;
    EXPECT_EQ(pendingFailed, k.failed) << k.name;
    if (setter.joinable()) setter.join();
    // The wait watched the signals without consuming them.
    EXPECT_EQ(stop.IsSet(), k.setStop) << k.name;
    EXPECT_EQ(interrupt.IsSet(), k.setInterrupt) << k.name;
  }
}

TEST(SocketUtil, PendingSendCompletesWhenPeerReads) {
  Connected c;
  ASSERT_TRUE(MakePair(c, 16384));
  const std::string big(2 * 1024 * 1024, 'y');
  std::string received;
  std::thread reader([&] { received = testing::ReadCount(c.peer.get(), big.size(), 20000); });
  StopSignal stop;
  EXPECT_EQ(SendBytes(c.client.get(), big.data(), static_cast<int>(big.size()), 20000, &stop, nullptr),
            IoResult::Done(static_cast<int>(big.size())));
  reader.join();
  EXPECT_EQ(received, big);
}

TEST(SocketUtil, SendOnBrokenConnectionFails) {
  Connected c;
  ASSERT_TRUE(MakePair(c));
  c.peer.reset();
  // The first send may still be taken by the kernel; the reset shows soon after.
  IoResult r = IoResult::Done(0);
  for (int i = 0; i < 50 && !r.failed(); ++i) {
    r = SendBytes(c.client.get(), "data", 4, 1000, nullptr, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(r, IoResult::Failed());
}

}  // namespace
}  // namespace vantrel
