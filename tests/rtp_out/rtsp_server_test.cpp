/*
 * Drives a running RtspServer over real loopback sockets. TCP connections carry RTSP requests and
 * answers, UDP receivers stand in for the client ports named in SETUP, and the fixture's
 * ListenerTable and audience callback show what the server recorded. SetUp starts a server on a
 * free port, and each test talks to it through Ask and Play. The server member is declared last so
 * it is destroyed first. Every wait is bounded, and WaitFor polls every 5 ms for state that
 * changes only after an answer has arrived.
 */
#include "rtp_out/rtsp_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "http_out/loopback.hpp"

namespace vantrel {
namespace {

using testing::DeadlineIn;
using testing::MsLeft;
using testing::ReadToClose;
using testing::ReadUntil;
using testing::SendAll;

in_addr Loopback() { return in_addr{htonl(INADDR_LOOPBACK)}; }

// Returns an invalid UniqueFd when the connect is refused; StopClosesConnectionsThatStayOpen
// relies on that to see that nothing listens.
UniqueFd ConnectTo(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = Loopback();
  sa.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return UniqueFd();
  return fd;
}

// A UDP socket on loopback that the server sends RTP or RTCP to.
struct UdpReceiver {
  // Binding with port zero lets the kernel pick a free port, and getsockname reads back the one
  // chosen so SETUP can name it in client_port.
  UdpReceiver() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = Loopback();
    socklen_t len = sizeof sa;
    ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  // The next datagram, or empty when none comes in time.
  std::string Next(int timeoutMs) {
    // poll returns 1 only when this one descriptor is readable. A timeout (0), an error (-1) and a
    // zero-length datagram all give an empty string.
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return {};
    char buffer[2048];
    const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  }
  int Drain() {
    int count = 0;
    while (!Next(0).empty()) ++count;
    return count;
  }
  UniqueFd fd;
  std::uint16_t port = 0;
};

// Checks pred before each look at the deadline, so a pred that already holds returns true at once,
// even with a timeout of 0.
template <typename Pred>
bool WaitFor(Pred pred, int timeoutMs = 3000) {
  const auto deadline = DeadlineIn(timeoutMs);
  while (!pred()) {
    if (MsLeft(deadline) == 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class RtspServerTest : public ::testing::Test {
 protected:
  // The audience callback appends under eventsLock because the tests read events while the server
  // may still be reporting.
  void SetUp() override {
    config.hostAddress = "127.0.0.1";
    config.streamName = "stream.sdp";
    config.pcmFormat.samplesPerSec = 44100;
    config.audience = [this](AudienceEvent e, const std::string&) {
      const std::lock_guard<std::mutex> hold(eventsLock);
      events.push_back(e);
    };
    server.SetBindAddress(Loopback());
    // The tests treat a returned port of zero or less as failure, and ASSERT_GT makes that fatal
    // for the test.
    port = server.StartServer(config, 0x12345678u, "v=0\r\n", table, {6000, 6001, 6002, 6003});
    ASSERT_GT(port, 0);
  }

  // Returns only the header block up to the blank line, so a body such as DESCRIBE's SDP stays
  // unread on the socket. The result is empty when sending fails or no complete block arrives
  // within 3 s.
  std::string Ask(int fd, const std::string& request) {
    if (!SendAll(fd, request)) return {};
    return ReadUntil(fd, "\r\n\r\n", 3000);
  }

  // SETUP and PLAY on a fresh connection, media to the receivers.
  UniqueFd Play(UdpReceiver& rtp, UdpReceiver& rtcp) {
    UniqueFd fd = ConnectTo(static_cast<std::uint16_t>(port));
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/stream.sdp";
    // The SETUP URL appends /trackID=1 to the stream URL. client_port names the RTP receiver's
    // port and then the RTCP receiver's, for example client_port=40000-40001 if the kernel chose
    // those ports.
    const std::string setup = Ask(fd.get(), "SETUP " + url + "/trackID=1 RTSP/1.0\r\nCSeq: 1\r\nTransport: " +
                                                "RTP/AVP;unicast;client_port=" + std::to_string(rtp.port) + "-" +
                                                std::to_string(rtcp.port) + "\r\n\r\n");
    // rfind at position 0 matches only at the start, so this checks that the answer begins with
    // the status line.
    EXPECT_EQ(setup.rfind("RTSP/1.0 200 OK", 0), 0u) << setup;
    const std::string play = Ask(fd.get(), "PLAY " + url + " RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    EXPECT_EQ(play.rfind("RTSP/1.0 200 OK", 0), 0u) << play;
    return fd;
  }

  // Copies the paused flags in ForEach order and indexes into them. Tests pass 0 for the first
  // player and 1 for the second, relying on that order. at() throws when the table has no record
  // at index.
  bool Paused(int index) {
    std::vector<bool> paused;
    table.ForEach([&](const ListenerRecord& r) { paused.push_back(r.paused); });
    return paused.at(static_cast<std::size_t>(index));
  }

  std::mutex eventsLock;
  std::vector<AudienceEvent> events;
  ServerConfig config;
  ListenerTable table;
  RtspServer server;  // last: it stops before what its observer writes to goes
  int port = -1;
};

TEST_F(RtspServerTest, AnswersOverTheConnectionAndNamesItsRealPort) {
  UniqueFd fd = ConnectTo(static_cast<std::uint16_t>(port));
  ASSERT_TRUE(fd.valid());
  // Two requests in one segment: both answered, in order.
  const std::string both = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n";
  // Ask reads only up to the first blank line, so the second answer must still be waiting on the
  // socket.
  const std::string first = Ask(fd.get(), both);
  EXPECT_NE(first.find("CSeq: 1\r\n"), std::string::npos) << first;
  const std::string second = ReadUntil(fd.get(), "\r\n\r\n", 2000);
  EXPECT_NE(second.find("CSeq: 2\r\n"), std::string::npos) << second;
  // A request in two pieces is answered once it is complete.
  SendAll(fd.get(), "OPTIONS * RTSP/1.0\r\nCS");
  // An empty result from a 200 ms read shows that no answer is sent for an unfinished header
  // block.
  EXPECT_TRUE(ReadUntil(fd.get(), "\r\n\r\n", 200).empty());
  SendAll(fd.get(), "eq: 9\r\n\r\n");
  const std::string joined = ReadUntil(fd.get(), "\r\n\r\n", 2000);
  EXPECT_NE(joined.find("CSeq: 9\r\n"), std::string::npos) << joined;

  const std::string describe =
      Ask(fd.get(), "DESCRIBE rtsp://127.0.0.1:" + std::to_string(port) + "/stream.sdp RTSP/1.0\r\nCSeq: 3\r\n\r\n");
  // The DESCRIBE body is the 5-byte server description that SetUp passed to StartServer.
  EXPECT_EQ(testing::ReadCount(fd.get(), 5, 2000), "v=0\r\n");
  // Content-Base names the real listening port and ends with a slash after the stream name.
  EXPECT_NE(describe.find("Content-Base: rtsp://127.0.0.1:" + std::to_string(port) + "/stream.sdp/\r\n"),
            std::string::npos)
      << describe;
  EXPECT_EQ(server.ConnectionCount(), 1);

  // TEARDOWN: answered, then closed by the server.
  SendAll(fd.get(), "TEARDOWN rtsp://127.0.0.1/stream.sdp RTSP/1.0\r\nCSeq: 4\r\n\r\n");
  // ReadToClose collects everything up to EOF, so the answer must be sent before the server
  // closes.
  const std::string rest = ReadToClose(fd.get(), 3000);
  EXPECT_EQ(rest.rfind("RTSP/1.0 200 OK\r\nCSeq: 4\r\n", 0), 0u) << rest;
  // The count drops only after the server has handled the close, hence the wait.
  EXPECT_TRUE(WaitFor([&] { return server.ConnectionCount() == 0; }));
}

TEST_F(RtspServerTest, PlayersEnterPauseAndLeaveTheTableWithTheirConnections) {
  UdpReceiver rtp1, rtcp1, rtp2, rtcp2;
  UniqueFd a = Play(rtp1, rtcp1);
  UniqueFd b = Play(rtp2, rtcp2);
  // Each SETUP plus PLAY adds exactly one record.
  ASSERT_EQ(table.Size(), 2u);
  EXPECT_NE(Ask(a.get(), "PAUSE rtsp://127.0.0.1/stream.sdp RTSP/1.0\r\nCSeq: 3\r\n\r\n").find("200 OK"),
            std::string::npos);
  EXPECT_TRUE(Paused(0));
  EXPECT_FALSE(Paused(1));
  // PLAY after PAUSE clears the flag and reports another kStarted.
  Ask(a.get(), "PLAY rtsp://127.0.0.1/stream.sdp RTSP/1.0\r\nCSeq: 4\r\n\r\n");
  EXPECT_FALSE(Paused(0));

  // The first player goes away: it leaves the table, the other stays.
  a.reset();
  // The only signal is the closed client socket; no TEARDOWN is sent.
  ASSERT_TRUE(WaitFor([&] { return table.Size() == 1u; }));
  EXPECT_TRUE(WaitFor([&] { return server.ConnectionCount() == 1; }));
  std::vector<std::uint16_t> ports;
  // The record that remains is b's, identified by its RTP receiver port.
  table.ForEach([&](const ListenerRecord& r) { ports.push_back(ntohs(r.track1Rtp.sin_port)); });
  EXPECT_EQ(ports, std::vector<std::uint16_t>{rtp2.port});

  const std::lock_guard<std::mutex> hold(eventsLock);
  EXPECT_EQ(std::count(events.begin(), events.end(), AudienceEvent::kConnected), 2);
  // Three starts come from one PLAY per player plus a's second PLAY. Only a has left, since b is
  // still open.
  EXPECT_EQ(std::count(events.begin(), events.end(), AudienceEvent::kStarted), 3);
  EXPECT_EQ(std::count(events.begin(), events.end(), AudienceEvent::kPaused), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), AudienceEvent::kLeft), 1);
}

TEST_F(RtspServerTest, ConnectionsBeyondTheLimitAreTurnedAwayAtOnce) {
  std::vector<UniqueFd> eight;
  for (int i = 0; i < 8; ++i) {
    eight.push_back(ConnectTo(static_cast<std::uint16_t>(port)));
    // All eight stay open and are answered, so they fill every slot.
    EXPECT_NE(Ask(eight.back().get(), "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n").find("200 OK"), std::string::npos);
  }
  // The ninth and every one after it: "server full" and closed, holding
  // nothing; the operator hears of it once.
  for (int i = 0; i < 50; ++i) {
    // None of the fifty extra connections sends anything, so the refusal must come unprompted.
    UniqueFd more = ConnectTo(static_cast<std::uint16_t>(port));
    const std::string answer = ReadToClose(more.get(), 3000);
    ASSERT_EQ(answer.rfind("RTSP/1.0 503 Service Unavailable\r\n", 0), 0u) << answer;
  }
  // Refused connections are never counted, and the eight held connections still work afterwards.
  EXPECT_EQ(server.ConnectionCount(), 8);
  EXPECT_NE(Ask(eight[0].get(), "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n").find("200 OK"), std::string::npos);
  const std::lock_guard<std::mutex> hold(eventsLock);
  // kFull is reported once, however many connections are refused.
  EXPECT_EQ(std::count(events.begin(), events.end(), AudienceEvent::kFull), 1);
}

TEST_F(RtspServerTest, IdleConnectionsAndSilentSessionsAreClosed) {
  // Stops the SetUp server so the same member can restart with short timeouts.
  server.Stop();
  config.timeouts.idleMs = 300;
  config.timeouts.sessionMs = 900;
  port = server.StartServer(config, 0x12345678u, "v=0\r\n", table, {6000, 6001, 6002, 6003});
  ASSERT_GT(port, 0);
  // A connection that never completes a request, one that sends half of
  // one: both closed after the idle limit.
  UniqueFd idle = ConnectTo(static_cast<std::uint16_t>(port));
  UniqueFd half = ConnectTo(static_cast<std::uint16_t>(port));
  SendAll(half.get(), "OPTIONS * RTSP/1.0\r\n");
  // Both connections should close near the 300 ms idle limit, well under 1500 ms. The empty reads
  // show nothing was sent first, not even for the half request.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadToClose(idle.get(), 3000), "");
  EXPECT_EQ(ReadToClose(half.get(), 3000), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));

  // Two players: one keeps its session alive with requests, the other says
  // nothing after PLAY and is ended after the session limit.
  UdpReceiver rtp1, rtcp1, rtp2, rtcp2;
  UniqueFd talking = Play(rtp1, rtcp1);
  UniqueFd silent = Play(rtp2, rtcp2);
  ASSERT_EQ(table.Size(), 2u);
  // Eight requests 200 ms apart span 1600 ms, longer than the 900 ms session limit, so only the
  // requests keep this session alive.
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_NE(Ask(talking.get(), "OPTIONS * RTSP/1.0\r\nCSeq: 9\r\n\r\n").find("200 OK"), std::string::npos);
  }
  // The server closes the silent player's connection, and its record leaves the table.
  EXPECT_EQ(ReadToClose(silent.get(), 3000), "");
  EXPECT_TRUE(WaitFor([&] { return table.Size() == 1u; }));
  EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST_F(RtspServerTest, StopClosesConnectionsThatStayOpen) {
  UdpReceiver rtp, rtcp;
  UniqueFd a = Play(rtp, rtcp);
  UniqueFd idle = ConnectTo(static_cast<std::uint16_t>(port));
  // The idle connection counts only once the server has accepted it, hence the wait for 2.
  ASSERT_TRUE(WaitFor([&] { return server.ConnectionCount() == 2; }));
  const auto before = std::chrono::steady_clock::now();
  server.Stop();
  // Stop must not wait for open clients to leave.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_EQ(server.ConnectionCount(), 0);
  // Stop also clears the players' records.
  EXPECT_EQ(table.Size(), 0u);
  EXPECT_EQ(ReadToClose(a.get(), 2000), "") << "closed by the server";
  EXPECT_FALSE(ConnectTo(static_cast<std::uint16_t>(port)).valid()) << "nothing listens any more";
}

TEST_F(RtspServerTest, SecondServerFallsBackToAnotherPort) {
  RtspServer second;
  second.SetBindAddress(Loopback());
  ListenerTable otherTable;
  // Both servers use the same config, so the second cannot take the first's port and must find
  // another. It keeps its own table.
  const int other = second.StartServer(config, 1, "v=0\r\n", otherTable, {7000, 7001, 7002, 7003});
  ASSERT_GT(other, 0);
  EXPECT_NE(other, port);
  // State() reports the port actually chosen.
  EXPECT_EQ(second.State().listenPort, other);
}

TEST(RtspServerPorts, Port554ThenThePortSettingThenAnyPort) {
  // Hold 554 where we can (as root); without privileges it is out of reach
  // anyway, which is the case this order is for.
  testing::TestListener held554(554);
  // Opening and closing a listener finds a port that is free now, which then becomes config.port.
  testing::TestListener probe;  // a port that is free now
  const std::uint16_t setting = probe.port();
  probe.Close();

  ServerConfig config;
  config.hostAddress = "127.0.0.1";
  config.streamName = "stream.sdp";
  config.port = setting;
  ListenerTable table;
  RtspServer first;
  first.SetBindAddress(Loopback());
  // 554 is held or out of reach, so the first server gets the port setting.
  EXPECT_EQ(first.StartServer(config, 1, "v=0\r\n", table, {1, 2, 3, 4}), setting);

  RtspServer second;  // 554 and the setting are both taken now
  second.SetBindAddress(Loopback());
  // With 554 and the setting both taken, the second server falls back to any free port, which
  // Port() reports.
  const int any = second.StartServer(config, 1, "v=0\r\n", table, {1, 2, 3, 4});
  EXPECT_GT(any, 0);
  EXPECT_NE(any, setting);
  EXPECT_NE(any, 554);
  EXPECT_EQ(second.Port(), any);
}

}  // namespace
}  // namespace vantrel
