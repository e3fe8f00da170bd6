// The real program, headless, against servers that misbehave on purpose.
// Every case must end in the right refusal or retry within its bound, and
// SIGTERM must end the program with exit 0 within 3 s while the server goes
// on misbehaving. The cases run side by side, each with its own program and
// its own private settings, so the table takes as long as its slowest case.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "http_out/loopback.hpp"
#include "integration/peers.hpp"

namespace vantrel::testing {
namespace {

enum class Behaviour { kReply, kTrickle, kReset, kClose, kNeverReply, kOkThenStopReading };

struct HostileCase {
  const char* name;
  int method;                  // 3 SHOUTcast (stream on port + 1), 5 Icecast2, 6 Ultravox
  Behaviour behaviour;         // what the server does once the request is in
  std::string reply;           // for kReply / kTrickle / kOkThenStopReading
  std::string expected;        // in the retry line (the reason)
  int boundSeconds;            // the retry line must appear within this many seconds of the first connect
  const char* bitrate = "13";  // "Bitrate" position: 13 = 32 kbps, 0 = 320 kbps
  int observeSeconds = 0;      // how long to go on after the first retry before stopping
};

// One misbehaving server: accepts every connection on its port and treats
// each the same way until stopped.
class HostileServer {
 public:
  HostileServer(const HostileCase& c, TestListener listener) : case_(c), listener_(std::move(listener)) {
    if (c.behaviour == Behaviour::kOkThenStopReading) {
      // A small receive window, so the program's sends block soon.
      const int small = 4096;
      ::setsockopt(listener_.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~HostileServer() {
    stop_ = true;
    thread_.join();
  }
  bool ok() const { return listener_.ok(); }
  Clock::time_point firstConnect() const { return first_.load(); }
  int connections() const { return connections_.load(); }

 private:
  void Run() {
    std::vector<UniqueFd> held;  // connections left open on purpose
    while (!stop_) {
      UniqueFd peer = listener_.Accept(100);
      if (!peer) continue;
      if (connections_++ == 0) first_ = Clock::now();
      // The request: a password line for SHOUTcast, a header block otherwise.
      ReadUntil(peer.get(), case_.method == 3 ? "\r\n" : "\r\n\r\n", 2000);
      switch (case_.behaviour) {
        case Behaviour::kReply:
          SendAll(peer.get(), case_.reply);
          held.push_back(std::move(peer));
          break;
        case Behaviour::kTrickle:
          for (std::size_t i = 0; i < case_.reply.size() && !stop_; ++i) {
            SendAll(peer.get(), case_.reply.substr(i, 1));
            for (int k = 0; k < 10 && !stop_; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!SendAll(peer.get(), "")) break;
          }
          break;
        case Behaviour::kReset: {
          const linger hard{1, 0};
          ::setsockopt(peer.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
          peer.reset();
          break;
        }
        case Behaviour::kClose:
          peer.reset();
          break;
        case Behaviour::kNeverReply:
          held.push_back(std::move(peer));
          break;
        case Behaviour::kOkThenStopReading: {
          const int small = 4096;
          ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
          SendAll(peer.get(), case_.reply);
          held.push_back(std::move(peer));
          break;
        }
      }
    }
  }

  HostileCase case_;
  TestListener listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<Clock::time_point> first_{Clock::time_point{}};
  std::thread thread_;
};

struct Outcome {
  std::string output;
  double secondsToRetry = -1;  // from the first connect to the retry line
  int exitCode = -2;
  double secondsToExit = -1;
  bool sawConnected = false;
};

Outcome RunCase(const HostileCase& c, const fs::path& dir) {
  Outcome result;
  // Ports N and N + 1, both held for the whole case (the cases run side by
  // side); the server takes the one the program streams to.
  auto ports = ListenerPair();
  if (!ports) return result;
  const int port = ports->first.port();
  TestListener& streamListener = c.method == 3 ? ports->second : ports->first;
  HostileServer server(c, std::move(streamListener));
  if (!server.ok()) return result;
  const auto env = IsolatedEnv(dir / "home");
  Process program;
  if (!program.Start({ProgramPath().string(), "--headless", "--input", "tone", "--set",
                      "Stream Method=" + std::to_string(c.method), "--set", "URL=http://127.0.0.1", "--set",
                      "Port=" + std::to_string(port), "--set", "Pass=pw", "--set", "Filename=live", "--set",
                      std::string("Bitrate=") + c.bitrate},
                     dir / "program.out", env))
    return result;
  const bool retried = WaitFor(std::chrono::seconds(c.boundSeconds + 30), [&] {
    return program.Output().find("Retrying: HTTP over TCP connection failed.") != std::string::npos ||
           !program.Running();
  });
  const auto retryAt = Clock::now();
  if (retried && server.connections() > 0)
    result.secondsToRetry = std::chrono::duration<double>(retryAt - server.firstConnect()).count();
  // Stop while the server goes on misbehaving with the next attempt.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500) + std::chrono::seconds(c.observeSeconds));
  const auto stopAt = Clock::now();
  result.exitCode = program.Stop(SIGTERM, std::chrono::seconds(10));
  result.secondsToExit = std::chrono::duration<double>(Clock::now() - stopAt).count();
  result.output = program.Output();
  result.sawConnected = result.output.find("] Connected\n") != std::string::npos;
  return result;
}

TEST(HostileServerTest, EveryMisbehaviourEndsInTheRightRetryAndStopsCleanly) {
  const std::string padded = "HTTP/1.0 200 OK\r\nServer: " + std::string(40, 's') + "\r\n\r\n";
  const std::vector<HostileCase> cases = {
      // Observed for over a minute: the repeating retry is told three times,
      // then summed up once a minute.
      {"garbage", 5, Behaviour::kReply, "BROKEN PIPE\r\n\r\n", "refused: \"BROKEN PIPE\"", 5, "13", 62},
      {"garbage with OK", 5, Behaviour::kReply, "BROKEN PIPE 1000 OK\r\n\r\n", "refused: \"BROKEN PIPE 1000 OK\"", 5},
      {"garbage with OK (SHOUTcast)", 3, Behaviour::kReply, "ICY 401 NOT OK\r\nOK2\r\n\r\n",
       "refused: \"ICY 401 NOT OK\"", 5},
      {"garbage with 100 (Ultravox)", 6, Behaviour::kReply, "BROKEN PIPE 1000\r\n\r\n", "refused: \"BROKEN PIPE 1000\"",
       5},
      {"trickle", 5, Behaviour::kTrickle, padded, "no complete reply within 20 s", 26},
      {"reset", 5, Behaviour::kReset, "", "the server closed the connection", 5},
      {"close", 5, Behaviour::kClose, "", "the server closed the connection without a reply", 5},
      {"accept and never reply", 5, Behaviour::kNeverReply, "", "no complete reply within 20 s", 26},
      {"200 then stop reading", 5, Behaviour::kOkThenStopReading, "HTTP/1.0 200 OK\r\n\r\n",
       "sending the stream failed", 90, "0"},
  };
  TempDir dir;
  std::vector<Outcome> outcomes(cases.size());
  std::vector<std::thread> runners;
  for (std::size_t i = 0; i < cases.size(); ++i)
    runners.emplace_back([&, i] { outcomes[i] = RunCase(cases[i], dir.path() / ("case" + std::to_string(i))); });
  for (auto& t : runners) t.join();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const HostileCase& c = cases[i];
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(c.name);
    std::printf("[ hostile ] %-28s retry after %6.1f s, exit %d after %.2f s\n", c.name, o.secondsToRetry, o.exitCode,
                o.secondsToExit);
    ASSERT_GE(o.secondsToRetry, 0) << o.output;
    EXPECT_LE(o.secondsToRetry, c.boundSeconds) << o.output;
    if (c.behaviour == Behaviour::kTrickle || c.behaviour == Behaviour::kNeverReply) {
      EXPECT_GE(o.secondsToRetry, 19.0) << "the reply limit is 20 s\n" << o.output;
    }
    // A refusal is never taken for a login, except where the server did say 200.
    EXPECT_EQ(o.sawConnected, c.behaviour == Behaviour::kOkThenStopReading) << o.output;
    if (!c.expected.empty()) {
      EXPECT_NE(o.output.find("Retrying: HTTP over TCP connection failed. (" + c.expected), std::string::npos)
          << o.output;
    }
    EXPECT_EQ(o.exitCode, 0) << o.output;
    EXPECT_LT(o.secondsToExit, 3.0) << o.output;
    if (c.observeSeconds > 0) {
      EXPECT_EQ(CountLines(o.output, "Retrying: "), 3) << o.output;
      EXPECT_EQ(CountLines(o.output, "The same retry keeps repeating"), 1) << o.output;
      EXPECT_EQ(CountLines(o.output, "still retrying: HTTP over TCP connection failed. (" + c.expected + "), "), 1)
          << o.output;
      EXPECT_EQ(CountLines(o.output, "Connecting to remote server..."), 3) << "progress of the repeats is not told\n"
                                                                           << o.output;
    }
  }
}

}  // namespace
}  // namespace vantrel::testing
