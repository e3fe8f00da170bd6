// The headless program as a Type=notify service sees it: a datagram socket
// stands in for the service manager's NOTIFY_SOCKET and collects every
// notice with the time it arrived.

#include <gtest/gtest.h>

#include <algorithm>

#include "integration/notify_listener.hpp"
#include "integration/peers.hpp"

namespace vantrel::testing {
namespace {

std::vector<std::string> IcecastArgs(int port) { return IcecastToneArgs(port, "service.aac"); }

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The longest gap between pings in [from, to], counting the edges.
double LongestGap(const std::vector<Clock::time_point>& pings, Clock::time_point from, Clock::time_point to) {
  double longest = 0;
  Clock::time_point last = from;
  for (const auto& t : pings) {
    if (t < from || t > to) continue;
    longest = std::max(longest, Seconds(t - last));
    last = t;
  }
  return std::max(longest, Seconds(to - last));
}

class ServiceNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePortPair();
    ASSERT_NE(port, 0);
    env = IsolatedEnv(dir.path() / "home");
    env["NOTIFY_SOCKET"] = (dir.path() / "notify").string();
  }
  TempDir dir;
  int port = 0;
  std::map<std::string, std::string> env;
};

// The server is down: the service is still ready at once (it retries by
// itself), says what it does, pings at the asked pace, and says when it
// stops.
TEST_F(ServiceNotifyTest, ReadyWithoutTheServerStatusLinesWatchdogAtItsPaceAndStopping) {
  NotifyListener manager(dir.path() / "notify");
  ASSERT_TRUE(manager.Bound());
  env["WATCHDOG_USEC"] = "2000000";  // pings due every second
  Process program;
  const auto started = Clock::now();
  ASSERT_TRUE(program.Start(IcecastArgs(port), dir.path() / "out.txt", env));

  ASSERT_TRUE(WaitFor(std::chrono::seconds(10), [&] { return manager.First("READY=1").has_value(); }))
      << program.Output();
  EXPECT_FALSE(manager.First("STATUS=Connected").has_value());
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const auto watched = Clock::now();
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(15)), 0) << program.Output();
  ASSERT_TRUE(WaitFor(std::chrono::seconds(2), [&] { return manager.First("STOPPING=1").has_value(); }));

  // The status lines are the ones printed, without their time.
  for (const char* line : {"STATUS=Vantrel-PC SE headless: ", "STATUS=Destination: Icecast2",
                           "STATUS=Connecting to remote server...", "STATUS=Stopping"})
    EXPECT_TRUE(manager.First(line).has_value()) << line;
  EXPECT_NE(program.Output().find("] Connecting to remote server...\n"), std::string::npos) << program.Output();
  // Pings from the start to the stop, never further apart than the period
  // (the manager would restart the service), and about two a second.
  const auto ready = manager.First("READY=1")->at;
  const auto pings = manager.Times("WATCHDOG=1");
  EXPECT_LT(LongestGap(pings, ready, watched), 2.0);
  const auto inWindow = std::count_if(pings.begin(), pings.end(), [&](auto t) { return t >= ready && t <= watched; });
  EXPECT_GE(inWindow, static_cast<long>(Seconds(watched - ready) / 1.0) - 1);
  EXPECT_LE(inWindow, static_cast<long>(Seconds(watched - ready) / 1.0) + 2);
  // Ready came before the stop and before any retry of the dead server.
  EXPECT_LT(Seconds(ready - started), 5.0);
  EXPECT_LT(ready, manager.First("STOPPING=1")->at);
}

// A session thread that stops turning stops the pings, while the main thread
// (which sends them) is perfectly alive.
TEST_F(ServiceNotifyTest, StalledSessionThreadStopsTheWatchdogPings) {
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  NotifyListener manager(dir.path() / "notify");
  ASSERT_TRUE(manager.Bound());
  env["WATCHDOG_USEC"] = "1000000";
  env["VANTREL_TEST_STALL_SESSION_MS"] = "3000";
  Process program;
  ASSERT_TRUE(program.Start(IcecastArgs(port), dir.path() / "out.txt", env));
  ASSERT_TRUE(WaitFor(std::chrono::seconds(20), [&] { return manager.First("STATUS=Connected").has_value(); }))
      << program.Output();
  const auto connected = manager.First("STATUS=Connected")->at;
  ASSERT_TRUE(WaitFor(std::chrono::seconds(30), [&] {
    return program.Output().find("stalling the session thread") != std::string::npos;
  })) << program.Output();
  const auto stalled = Clock::now();
  // The program ignores the stall for three seconds (an idle session turns
  // once a second), then goes quiet; watch well past that.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const auto watched = Clock::now();
  const auto pings = manager.Times("WATCHDOG=1");
  const auto before = std::count_if(pings.begin(), pings.end(), [&](auto t) { return t >= connected && t < stalled; });
  const auto after =
      std::count_if(pings.begin(), pings.end(), [&](auto t) { return t > stalled + std::chrono::seconds(5); });
  EXPECT_GE(before, 3) << "pings while streaming";
  EXPECT_EQ(after, 0) << "pings after the session thread stalled";
  EXPECT_GT(Seconds(watched - stalled), 9.0);
  EXPECT_NE(program.Output().find("no more watchdog pings"), std::string::npos) << program.Output();
  // A stop still ends it: the stalled wait watches the stop signal.
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(15)), 0) << program.Output();
}

}  // namespace
}  // namespace vantrel::testing
