// With --verbose, the headless program names why a connection failed next to
// the operator's retry text: refused, no answer, or a failed name lookup.

#include <gtest/gtest.h>

#include "integration/peers.hpp"

namespace vantrel::testing {
namespace {

// A loopback listener whose accept queue is full, so a further connect gets
// no answer at all (its SYN is dropped) for as long as it lives.
class SilentServer {
 public:
  SilentServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa = Loopback(0);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener_, 0) != 0) return;
    socklen_t len = sizeof sa;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
  }
  ~SilentServer() {
    for (int filler : fillers_) ::close(filler);
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int fillers_[3] = {-1, -1, -1};
  int port_ = 0;
};

TEST(ConnectReasonsTest, VerboseOutputNamesTheReasonNextToTheRetryText) {
  TempDir dir;
  SilentServer silent;
  ASSERT_NE(silent.port(), 0);
  const int closedPort = FreePortPair();
  ASSERT_NE(closedPort, 0);

  struct Case {
    const char* name;
    std::string url;
    int port;
    std::string reason;  // a line of the log
  };
  const Case cases[] = {
      {"refused", "http://127.0.0.1", closedPort, "connection refused by 127.0.0.1:" + std::to_string(closedPort)},
      {"silent", "http://127.0.0.1", silent.port(),
       "no answer from 127.0.0.1:" + std::to_string(silent.port()) + " within 20 s"},
      {"lookup", "http://no-such-host-whose-first-label-is-longer-than-dns-allows-so-no-query.invalid", 8000,
       "cannot resolve no-such-host-whose-first-label-is-longer-than-dns-allows-so-no-query.invalid"},
  };
  // The three run side by side: each waits out the 20 s connect limit once.
  std::vector<std::unique_ptr<Process>> programs;
  for (const Case& c : cases) {
    auto program = std::make_unique<Process>();
    const std::vector<std::string> args = {ProgramPath().string(),
                                           "--headless",
                                           "--verbose",
                                           "--input",
                                           "tone",
                                           "--set",
                                           "Stream Method=5",
                                           "--set",
                                           "URL=" + c.url,
                                           "--set",
                                           "Port=" + std::to_string(c.port)};
    ASSERT_TRUE(program->Start(args, dir.path() / (std::string(c.name) + ".out"), IsolatedEnv(dir.path() / c.name)));
    programs.push_back(std::move(program));
  }
  for (std::size_t i = 0; i < programs.size(); ++i) {
    Process& program = *programs[i];
    const Case& c = cases[i];
    EXPECT_TRUE(
        WaitFor(std::chrono::seconds(45),
                [&] { return CountLines(program.Output(), "Retrying: HTTP over TCP connection failed.") >= 1; }))
        << c.name << "\n"
        << program.Output();
    EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(10)), 0) << c.name;
    const std::string out = program.Output();
    // The reason is in the log; the operator's retry line keeps its text.
    int logLines = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(c.reason) != std::string::npos && line.rfind("vantrel-pc: ", 0) == 0) ++logLines;
      if (line.find("Retrying:") != std::string::npos) {
        EXPECT_NE(line.find("] Retrying: HTTP over TCP connection failed."), std::string::npos) << line;
      }
    }
    EXPECT_GE(logLines, 1) << c.name << "\n" << out;
    EXPECT_GE(CountLines(out, "] Disconnected"), 1) << c.name << "\n" << out;
  }
}

}  // namespace
}  // namespace vantrel::testing
