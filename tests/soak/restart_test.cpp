// The real program, headless, against a real Icecast2 that is restarted ten
// times at random intervals: each time the stream must be back soon after
// the server accepts connections again, and the program's memory and open
// descriptors must stay flat across the restarts.

#include <gtest/gtest.h>

#include <random>

#include "integration/peers.hpp"

namespace vantrel::testing {
namespace {

long ResidentKib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

int OpenDescriptors(int pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec); !ec && it != fs::end(it);
       it.increment(ec))
    ++n;
  return ec ? -1 : n;
}

TEST(RestartTest, StreamIsBackSoonAfterEveryServerRestart) {
  TempDir dir;
  const int port = FreePortPair();
  ASSERT_NE(port, 0);
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  auto onAir = [&] {
    return ice.StatusJson().find("\"listenurl\":\"http://127.0.0.1:" + std::to_string(port) + "/live\"") !=
           std::string::npos;
  };

  Process program;
  ASSERT_TRUE(program.Start({ProgramPath().string(), "--headless", "--input", "tone", "--set", "Stream Method=5",
                             "--set", "URL=http://127.0.0.1", "--set", "Port=" + std::to_string(port), "--set",
                             "Pass=hack&me", "--set", "Filename=live"},
                            dir.path() / "program.out", IsolatedEnv(dir.path() / "home")));
  ASSERT_TRUE(WaitFor(std::chrono::seconds(15), onAir)) << program.Output();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const long rssBefore = ResidentKib(program.Pid());
  const int fdsBefore = OpenDescriptors(program.Pid());

  const unsigned seed = std::random_device{}();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pauseMs(1000, 3000);
  std::vector<double> backSeconds;
  for (int restart = 0; restart < 10; ++restart) {
    ice.Stop();
    ASSERT_TRUE(WaitFor(std::chrono::seconds(5), [&] { return !CanConnect(port); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));  // the server is down
    ASSERT_TRUE(ice.Start()) << ice.ErrorLog();                               // returns once it accepts
    const auto accepting = Clock::now();
    // Looked at often, so the figure is the program's and not the poll's.
    bool back = false;
    while (Clock::now() - accepting < std::chrono::seconds(30)) {
      if ((back = onAir())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - accepting).count();
    ASSERT_TRUE(back) << "restart " << restart << "\n" << program.Output();
    backSeconds.push_back(seconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(random)));  // on air for a while
  }
  const long rssAfter = ResidentKib(program.Pid());
  const int fdsAfter = OpenDescriptors(program.Pid());

  std::string figures;
  for (double s : backSeconds) figures += std::to_string(s).substr(0, 4) + " ";
  std::printf("[ restart ] seed %u; back on air after (s): %s\n", seed, figures.c_str());
  std::printf("[ restart ] RSS %ld -> %ld KiB, open descriptors %d -> %d\n", rssBefore, rssAfter, fdsBefore, fdsAfter);

  // The stream used to come back only when a 20 s connect limit ran out;
  // now a refused attempt ends at once and the next follows a second later.
  for (double s : backSeconds) EXPECT_LT(s, 5.0) << figures;
  EXPECT_LE(fdsAfter, fdsBefore + 1) << "descriptors leak across reconnects";
  EXPECT_LT(rssAfter, rssBefore + 8 * 1024) << "memory grows across reconnects";
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(5)), 0) << program.Output();
  EXPECT_GE(CountLines(program.Output(), "Retrying: HTTP over TCP connection failed."), 10) << program.Output();
}

}  // namespace
}  // namespace vantrel::testing
