#include "app/service_notifier.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using TimePoint = ServiceNotifier::TimePoint;

// The manager's socket, and the environment that points the notifier at it.
class Manager {
 public:
  Manager() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantrel-notify-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    path_ = dir_ + "/notify";
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    bound = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::setenv("NOTIFY_SOCKET", path_.c_str(), 1);
  }
  ~Manager() {
    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::close(fd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Every notice waiting on the socket.
  std::vector<std::string> Take() {
    std::vector<std::string> notices;
    pollfd p{fd_, POLLIN, 0};
    while (::poll(&p, 1, 50) > 0) {
      char buffer[1024];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      notices.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return notices;
  }
  bool bound = false;

 private:
  std::string dir_, path_;
  int fd_ = -1;
};

// The watchdog pings while the session's heartbeat is younger than the
// period (never less than 3 s), and not once it is older: a fake clock walks
// past a heartbeat that stopped.
TEST(ServiceNotifierTest, PingsOnlyWhileTheSessionHeartbeatIsFresh) {
  Manager manager;
  ASSERT_TRUE(manager.bound);
  ::setenv("WATCHDOG_USEC", "10000000", 1);
  TimePoint now{};
  std::optional<TimePoint> lastTurn = now;
  ServiceNotifier notifier([&] { return lastTurn; }, [&] { return now; });
  ASSERT_TRUE(notifier.Active());
  EXPECT_EQ(notifier.WatchdogPeriod(), 10s);
  EXPECT_EQ(notifier.WatchdogInterval(), 5s);

  struct Step {
    std::chrono::milliseconds sinceTurn;
    bool ping;
  };
  for (const Step& s : {Step{0ms, true}, Step{9999ms, true}, Step{10000ms, true}, Step{10001ms, false},
                        Step{60000ms, false}, Step{1ms, true}}) {
    now = *lastTurn + s.sinceTurn;
    EXPECT_EQ(notifier.WatchdogTick(), s.ping) << s.sinceTurn.count() << " ms";
    EXPECT_EQ(manager.Take(), s.ping ? std::vector<std::string>{"WATCHDOG=1"} : std::vector<std::string>{})
        << s.sinceTurn.count() << " ms";
  }
  // No session thread (idle, or between sessions): nothing can be stuck.
  lastTurn.reset();
  now += 1h;
  EXPECT_TRUE(notifier.WatchdogTick());
  manager.Take();

  notifier.Ready();
  notifier.Status("Connecting to remote server...\nsecond line");
  notifier.Stopping();
  EXPECT_EQ(manager.Take(),
            (std::vector<std::string>{"READY=1", "STATUS=Connecting to remote server... second line", "STOPPING=1"}));
}

TEST(ServiceNotifierTest, ShortPeriodsStillAllowThreeSecondsAndNoManagerMeansSilence) {
  {
    Manager manager;
    ::setenv("WATCHDOG_USEC", "1000000", 1);
    TimePoint now{};
    const TimePoint turn = now;
    ServiceNotifier notifier([&] { return std::optional<TimePoint>(turn); }, [&] { return now; });
    EXPECT_EQ(notifier.StaleAfter(), 3s);
    now = turn + 2999ms;
    EXPECT_TRUE(notifier.WatchdogTick());
    now = turn + 3001ms;
    EXPECT_FALSE(notifier.WatchdogTick());
  }
  // Without NOTIFY_SOCKET (and with it but no watchdog) nothing is sent.
  ServiceNotifier none([] { return std::optional<TimePoint>(); });
  EXPECT_FALSE(none.Active());
  EXPECT_EQ(none.WatchdogPeriod().count(), 0);
  EXPECT_FALSE(none.WatchdogTick());
  Manager manager;
  ServiceNotifier noWatchdog([] { return std::optional<TimePoint>(); });
  EXPECT_TRUE(noWatchdog.Active());
  EXPECT_FALSE(noWatchdog.WatchdogTick());
  EXPECT_TRUE(manager.Take().empty());
}

}  // namespace
}  // namespace vantrel
