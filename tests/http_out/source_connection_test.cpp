// The sources against loopback peers: connect results, the handshakes of
// the three protocols, reply reading over a real socket, title updates on
// their own connections, and stop/release behaviour.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/event.hpp"
#include "core/log.hpp"
#include "core/result_codes.hpp"
#include "core/net_address.hpp"
#include "core/wait_any.hpp"
#include "core/text_codec.hpp"
#include "http_out/http_source_factory.hpp"
#include "http_out/icecast2_source.hpp"
#include "http_out/loopback.hpp"
#include "http_out/shoutcast_source.hpp"
#include "http_out/source_protocol.hpp"
#include "http_out/ultravox_source.hpp"
#include "http_out/ultravox_test_server.hpp"

namespace vantrel {
namespace {

using testing::ListenerPair;
using testing::ReadCount;
using testing::ReadToClose;
using testing::ReadUntil;
using testing::SendAll;
using testing::TestListener;

constexpr int kWaitMs = 5000;  // upper bound for anything that should be quick
constexpr int kSendBuffer = 64000 * 16 / 8;

// The session's connect loop in miniature: poll IsConnected for a while.
bool WaitConnected(SourceConnection& s, int limitMs) {
  const auto deadline = testing::DeadlineIn(limitMs);
  while (testing::MsLeft(deadline) > 0) {
    if (s.IsConnected()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return s.IsConnected();
}

SourceConnection::Timeouts Short() {
  SourceConnection::Timeouts t;
  t.receiveMs = 300;
  t.sendMs = 2000;
  t.titleMs = 1000;
  return t;
}

TEST(SourceConnectionTest, ClosedPortIsRefusedAndNeverConnected) {
  StopSignal stop;
  Icecast2Source source("live", stop);
  const int r = source.Connect("127.0.0.1", testing::ClosedPort(), kSendBuffer);
  ASSERT_TRUE(r == kFail || r == kInProgress) << r;
  // Linux reports a refused connect as writable; that must not count.
  EXPECT_FALSE(WaitConnected(source, 300));
  EXPECT_FALSE(source.IsConnected());
  // It reads as failed for good, with the reason, so the session need not
  // wait for its connect limit.
  EXPECT_EQ(source.PollConnect(), ConnectState::kFailed);
  EXPECT_NE(source.FailureDetail().find("connection refused by 127.0.0.1:"), std::string::npos)
      << source.FailureDetail();
}

TEST(SourceConnectionTest, UnresolvableHostFailsAtOnceWithTheReason) {
  StopSignal stop;
  Icecast2Source source("live", stop);
  EXPECT_EQ(source.Connect("", 8000, kSendBuffer), kFail);
  EXPECT_FALSE(source.IsConnected());
  EXPECT_EQ(
      source.Connect("no-such-host-whose-first-label-is-longer-than-dns-allows-so-no-query.invalid", 8000, kSendBuffer),
      kFail);
  EXPECT_NE(source.FailureDetail().find(
                "cannot resolve no-such-host-whose-first-label-is-longer-than-dns-allows-so-no-query.invalid"),
            std::string::npos)
      << source.FailureDetail();
  EXPECT_EQ(source.PollConnect(), ConnectState::kFailed);
}

// An IPv6 literal is a destination like any other.
TEST(SourceConnectionTest, ConnectsOverIpv6) {
  UniqueFd listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_addr = in6addr_loopback;
  if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(listener.get(), 4) != 0)
    GTEST_SKIP() << "no IPv6 loopback here";
  socklen_t len = sizeof sa;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  StopSignal stop;
  Icecast2Source source("live", stop);
  ASSERT_NE(source.Connect("::1", ntohs(sa.sin6_port), kSendBuffer), kFail) << source.FailureDetail();
  ASSERT_TRUE(WaitConnected(source, kWaitMs));
  EXPECT_EQ(source.PeerText(), "[::1]:" + std::to_string(ntohs(sa.sin6_port)));
  source.Release();
}

TEST(SourceConnectionTest, WriteFrameAfterCloseFails) {
  TestListener server;
  ASSERT_TRUE(server.ok());
  StopSignal stop;
  Icecast2Source source("live", stop);
  const int r = source.Connect("127.0.0.1", server.port(), kSendBuffer);
  ASSERT_TRUE(r == kOk || r == kInProgress) << r;
  ASSERT_TRUE(WaitConnected(source, kWaitMs));
  auto peer = server.Accept(kWaitMs);
  ASSERT_TRUE(peer);
  const std::uint8_t bytes[] = {0xFF, 0xF1, 0x50, 0x80};
  EXPECT_EQ(source.WriteFrame(bytes, 4), IoResult::Done(4));
  EXPECT_EQ(ReadCount(peer.get(), 4, kWaitMs), std::string("\xFF\xF1\x50\x80", 4));
  source.Close();
  EXPECT_EQ(source.WriteFrame(bytes, 4), IoResult::Failed());
  source.Release();
}

// A SHOUTcast server: stream on port + 1, title updates on the port itself.
TEST(ShoutcastSourceTest, HandshakeStreamAndTitles) {
  auto pair = ListenerPair();
  ASSERT_TRUE(pair.has_value());
  auto& [titles, stream] = *pair;
  StopSignal stop;
  ShoutcastSource source(stop, /*isAacp=*/true);
  source.SetTimeouts(Short());
  const int r = source.Connect("127.0.0.1", titles.port(), kSendBuffer);
  ASSERT_TRUE(r == kOk || r == kInProgress) << r;
  ASSERT_TRUE(WaitConnected(source, kWaitMs));
  auto peer = stream.Accept(kWaitMs);
  ASSERT_TRUE(peer);

  std::thread server([&] {
    if (ReadUntil(peer.get(), "\r\n", kWaitMs) == "hack&me\r\n") SendAll(peer.get(), "OK2\r\nicy-caps:11\r\n\r\n");
  });
  EXPECT_EQ(source.Authenticate("hack&me", ""), kOk);
  server.join();

  EXPECT_EQ(source.SendStreamInfo("Radio", "unused", "http://x/", 32, "Jazz", 1, 44100, 2), kOk);
  EXPECT_EQ(ReadUntil(peer.get(), "\r\n\r\n", kWaitMs), BuildIcyHeaderBlock("Radio", "Jazz", "http://x/", 32, 1, true));

  const std::string chunk(371, '\x5C');
  EXPECT_EQ(source.WriteFrame(reinterpret_cast<const std::uint8_t*>(chunk.data()), 371), IoResult::Done(371));
  EXPECT_EQ(ReadCount(peer.get(), 371, kWaitMs), chunk);

  source.SendTitle("");
  source.SendTitle("Rock & Roll");
  auto update = titles.Accept(kWaitMs);
  ASSERT_TRUE(update);
  // The empty title sent nothing, so this is the first request.
  EXPECT_EQ(ReadUntil(update.get(), "\r\n\r\n", kWaitMs),
            "GET /admin.cgi?mode=updinfo&pass=hack%26me&song=Rock%20%26%20Roll HTTP/1.0\r\n"
            "User-Agent:VIDEVuzev Title Update(Mozilla)\r\n\r\n");
  EXPECT_FALSE(titles.Accept(200));
  // The stream connection was not touched by the title.
  EXPECT_EQ(ReadCount(peer.get(), 1, 100), "");
  source.Close();
  source.Release();
}

struct LoginCase {
  const char* name;
  std::vector<std::string> pieces;  // sent one after the other, a pause between
  bool closeAfter;
  int expected;
};

class ShoutcastLoginTest : public ::testing::TestWithParam<LoginCase> {};

TEST_P(ShoutcastLoginTest, ReadsTheLoginReply) {
  const auto& c = GetParam();
  auto pair = ListenerPair();
  ASSERT_TRUE(pair.has_value());
  auto& [titles, stream] = *pair;
  StopSignal stop;
  ShoutcastSource source(stop, false);
  source.SetTimeouts(Short());  // a 300 ms stall limit stands in for 20 s
  ASSERT_NE(source.Connect("127.0.0.1", titles.port(), kSendBuffer), kFail);
  ASSERT_TRUE(WaitConnected(source, kWaitMs));
  auto peer = stream.Accept(kWaitMs);
  ASSERT_TRUE(peer);
  testing::SetNoDelay(peer.get());
  std::thread server([&] {
    ReadUntil(peer.get(), "\r\n", kWaitMs);
    for (const auto& piece : c.pieces) {
      SendAll(peer.get(), piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (c.closeAfter) ::shutdown(peer.get(), SHUT_WR);
  });
  EXPECT_EQ(source.Authenticate("pw", ""), c.expected);
  server.join();
  source.Release();
}

std::vector<std::string> SingleBytes(const std::string& s) {
  std::vector<std::string> out;
  for (char c : s) out.emplace_back(1, c);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ShoutcastLoginTest,
    ::testing::Values(LoginCase{"Ok2WithExtraLine", {"OK2\r\nicy-caps:11\r\n\r\n"}, false, kOk},
                      LoginCase{"Refused", {"invalid password\r\n\r\n"}, false, kRefused},
                      LoginCase{"Unauthorized", {"HTTP/1.0 401 Unauthorized\r\n\r\n"}, false, kRefused},
                      LoginCase{"GarbageWithOk", {"BROKEN PIPE 1000 OK\r\n\r\n"}, false, kRefused},
                      LoginCase{"OkOnLaterLine", {"ICY 401 Denied\r\nOK\r\n\r\n"}, false, kRefused},
                      LoginCase{"SingleBytes", SingleBytes("OK2\r\nicy-caps:11\r\n\r\n"), false, kOk},
                      LoginCase{"Stall", {"OK2\r\n"}, false, kFail}, LoginCase{"ClosedEarly", {"OK2\r\n"}, true, kFail},
                      LoginCase{"OverLong", {std::string(600, 'x')}, false, kFail}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShoutcastSourceTest, StopCutsTheReplyWaitShortAndStaysVisible) {
  auto pair = ListenerPair();
  ASSERT_TRUE(pair.has_value());
  auto& [titles, stream] = *pair;
  StopSignal stop;                      // the session's stop signal
  ShoutcastSource source(stop, false);  // default 20 s receive limit
  ASSERT_NE(source.Connect("127.0.0.1", titles.port(), kSendBuffer), kFail);
  ASSERT_TRUE(WaitConnected(source, kWaitMs));
  auto peer = stream.Accept(kWaitMs);
  ASSERT_TRUE(peer);
  std::thread stopper([&] {
    ReadUntil(peer.get(), "\r\n", kWaitMs);
    stop.Set();
  });
  EXPECT_EQ(source.Authenticate("pw", ""), kFail);
  stopper.join();
  // The session's own next wait still sees the stop: the wait here watched
  // it without taking it.
  EXPECT_TRUE(stop.Poll());
  source.Release();
}

TEST(Icecast2SourceTest, SourceRequestAndTitleUpdates) {
  TestListener server;
  ASSERT_TRUE(server.ok());
  StopSignal stop;
  Icecast2Source source("live", stop);
  source.SetTimeouts(Short());
  ASSERT_NE(source.Connect("127.0.0.1", server.port(), kSendBuffer), kFail);
  ASSERT_TRUE(WaitConnected(source, kWaitMs));
  auto peer = server.Accept(kWaitMs);
  ASSERT_TRUE(peer);
  EXPECT_EQ(source.Authenticate("x", "ignored"), kOk);
  EXPECT_EQ(source.authorization(), "c291cmNlOng=");

  std::string received;
  std::thread answer([&] {
    received = ReadUntil(peer.get(), "\r\n\r\n", kWaitMs);
    SendAll(peer.get(), "HTTP/1.0 200 OK\r\n\r\n");
  });
  StreamParams params;
  params.streamName = "Radio";
  params.webUrl = "http://x/";
  params.bitrate = 48000;
  params.genre = "Jazz";
  params.sampleRate = 44100;
  params.channels = 2;
  EXPECT_EQ(source.SendStreamInfo(params), kOk);
  answer.join();
  EXPECT_EQ(received,
            BuildIcecastSourceRequest("live", "c291cmNlOng=", "Radio", "", "Jazz", "http://x/", 0, 48, 44100, 2));

  // An empty title still makes an update, with an empty song.
  for (const std::string title : {"AC/DC - Back in Black", ""}) {
    source.SendTitle(title);
    auto update = server.Accept(kWaitMs);
    ASSERT_TRUE(update);
    EXPECT_EQ(ReadUntil(update.get(), "\r\n\r\n", kWaitMs), BuildIcecastTitleRequest("live", "c291cmNlOng=", title));
    SendAll(update.get(), "HTTP/1.0 200 OK\r\n\r\n");
  }
  source.Close();
  source.Release();
}

TEST(Icecast2SourceTest, RefusedSourceGivesMinusTwo) {
  TestListener server;
  ASSERT_TRUE(server.ok());
  StopSignal stop;
  Icecast2Source source("live", stop);
  source.SetTimeouts(Short());
  ASSERT_NE(source.Connect("127.0.0.1", server.port(), kSendBuffer), kFail);
  ASSERT_TRUE(WaitConnected(source, kWaitMs));
  auto peer = server.Accept(kWaitMs);
  ASSERT_TRUE(peer);
  source.Authenticate("wrong", "");
  std::thread answer([&] {
    ReadUntil(peer.get(), "\r\n\r\n", kWaitMs);
    SendAll(peer.get(), "HTTP/1.0 401 Unauthorized\r\nContent-Type: text/html\r\n\r\n");
  });
  EXPECT_EQ(source.SendStreamInfo("n", "d", "u", 32, "g", 0, 44100, 2), kRefused);
  answer.join();
  source.Release();
}

// The refusal says what it is: the status line and the short body after it.
TEST(Icecast2SourceTest, RefusalDetailCarriesTheServersWords) {
  TestListener server;
  ASSERT_TRUE(server.ok());
  StopSignal stop;
  Icecast2Source source("live", stop);
  source.SetTimeouts(Short());
  ASSERT_NE(source.Connect("127.0.0.1", server.port(), kSendBuffer), kFail);
  ASSERT_TRUE(WaitConnected(source, kWaitMs));
  auto peer = server.Accept(kWaitMs);
  ASSERT_TRUE(peer);
  source.Authenticate("x", "");
  std::thread answer([&] {
    ReadUntil(peer.get(), "\r\n\r\n", kWaitMs);
    SendAll(peer.get(), "HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<b>Mountpoint in use</b>");
  });
  // The body leaves with the status line, in one send.
  EXPECT_EQ(source.SendStreamInfo("n", "d", "u", 32, "g", 0, 44100, 2), kRefused);
  answer.join();
  EXPECT_EQ(source.FailureDetail(), "refused: \"HTTP/1.0 403 Forbidden\" (Mountpoint in use)");
  source.Release();
}

// A server that trickles its reply one byte at a time cannot hold the
// handshake past the reply limit: it bounds the whole block.
TEST(Icecast2SourceTest, TrickledReplyIsBoundedAsAWhole) {
  TestListener server;
  ASSERT_TRUE(server.ok());
  StopSignal stop;
  Icecast2Source source("live", stop);
  auto t = Short();
  t.receiveMs = 500;
  source.SetTimeouts(t);
  ASSERT_NE(source.Connect("127.0.0.1", server.port(), kSendBuffer), kFail);
  ASSERT_TRUE(WaitConnected(source, kWaitMs));
  auto peer = server.Accept(kWaitMs);
  ASSERT_TRUE(peer);
  source.Authenticate("x", "");
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    ReadUntil(peer.get(), "\r\n\r\n", kWaitMs);
    const std::string reply = "HTTP/1.0 200 OK\r\nServer: slow\r\n\r\n";  // 35 bytes, 100 ms apart
    for (std::size_t i = 0; i < reply.size() && !done; ++i) {
      SendAll(peer.get(), reply.substr(i, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  EXPECT_EQ(source.SendStreamInfo("n", "d", "u", 32, "g", 0, 44100, 2), kFail);
  done = true;
  trickle.join();
  EXPECT_NE(source.FailureDetail().find("no complete reply"), std::string::npos) << source.FailureDetail();
  source.Release();
}

// The answer to a title update is read on the title thread and a refusal
// goes to the log; the stream is not disturbed.
TEST(Icecast2SourceTest, TitleUpdateAnswerIsReadAndARefusalLogged) {
  TestListener server;
  ASSERT_TRUE(server.ok());
  const std::string logPath = ::testing::TempDir() + "title_answer.log";
  std::remove(logPath.c_str());
  ASSERT_TRUE(SetLogFile(logPath));
  StopSignal stop;
  Icecast2Source source("live", stop);
  source.SetTimeouts(Short());
  ASSERT_NE(source.Connect("127.0.0.1", server.port(), kSendBuffer), kFail);
  ASSERT_TRUE(WaitConnected(source, kWaitMs));
  auto peer = server.Accept(kWaitMs);
  ASSERT_TRUE(peer);
  source.Authenticate("x", "");
  source.SendTitle("refused one");
  auto update = server.Accept(kWaitMs);
  ASSERT_TRUE(update);
  ReadUntil(update.get(), "\r\n\r\n", kWaitMs);
  SendAll(update.get(), "HTTP/1.0 401 Authentication Required\r\n\r\nYou need to authenticate\r\n");
  update.reset();
  const std::uint8_t bytes[] = {7, 8, 9};
  EXPECT_EQ(source.WriteFrame(bytes, 3), IoResult::Done(3));
  EXPECT_EQ(ReadCount(peer.get(), 3, kWaitMs), std::string("\x07\x08\x09", 3));
  const std::string expected = "icecast2: title update refused: HTTP/1.0 401 Authentication Required";
  std::string log;
  const auto deadline = testing::DeadlineIn(kWaitMs);
  while (log.find(expected) == std::string::npos && testing::MsLeft(deadline) > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(logPath);
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  source.Close();
  source.Release();
  SetLogFile("");
}

TEST(Icecast2SourceTest, TitleUpdateToClosedPortGivesUpQuietly) {
  TestListener server;
  ASSERT_TRUE(server.ok());
  StopSignal stop;
  Icecast2Source source("live", stop);
  source.SetTimeouts(Short());
  ASSERT_NE(source.Connect("127.0.0.1", server.port(), kSendBuffer), kFail);
  ASSERT_TRUE(WaitConnected(source, kWaitMs));
  auto peer = server.Accept(kWaitMs);
  ASSERT_TRUE(peer);
  server.Close();  // nothing listens for title updates any more
  source.SendTitle("lost");
  source.SendTitle("lost too");
  // The stream connection goes on regardless.
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(source.WriteFrame(bytes, 3), IoResult::Done(3));
  EXPECT_EQ(ReadCount(peer.get(), 3, kWaitMs), std::string("\x01\x02\x03", 3));
  source.Close();
  source.Release();
}

TEST(UltravoxSourceTest, EndToEndAgainstTestServer) {
  testing::UltravoxTestServer::Options options;
  options.checkCredentials = true;
  options.uid = "dj";
  options.token = "secret";
  testing::UltravoxTestServer server(options);
  ASSERT_TRUE(server.ok());
  StopSignal stop;
  UltravoxSource source(stop);
  source.SetTimeouts(Short());
  ASSERT_NE(source.Connect("127.0.0.1", server.port(), kSendBuffer), kFail);
  ASSERT_TRUE(WaitConnected(source, kWaitMs));
  EXPECT_EQ(source.Authenticate("secret", "dj"), kOk);
  StreamParams params;
  params.fileName = "live";
  params.webUrl = "http://ignored/";
  params.bitrate = 64000;
  EXPECT_EQ(source.OpenBroadcast(params), kOk);
  EXPECT_EQ(server.request(), BuildUltravoxPost("live", "127.0.0.1", "dj", "secret", 64));

  std::vector<std::uint8_t> chunk(371);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(255 - i % 256);
  EXPECT_EQ(source.WriteFrame(chunk.data(), 371), IoResult::Done(378));
  source.SendTitle("Artist - Song");
  source.SendTitle("");                     // nothing
  source.SendTitle(std::string(982, 'a'));  // nothing: too long
  std::vector<std::uint8_t> full(8192, 0x11);
  EXPECT_EQ(source.WriteFrame(full.data(), 8192), IoResult::Done(8199));
  std::vector<std::uint8_t> tooBig(8193, 0x22);
  EXPECT_EQ(source.WriteFrame(tooBig.data(), 8193), IoResult::Failed());  // refused, nothing sent

  ASSERT_TRUE(server.WaitForMessages(3, kWaitMs));
  source.Close();
  ASSERT_TRUE(server.WaitForDisconnect(kWaitMs));
  const auto messages = server.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(server.framingErrors(), 0);
  EXPECT_TRUE(messages[0].IsAudio());
  EXPECT_EQ(messages[0].qos, 0x02);
  EXPECT_EQ(messages[0].payload, chunk);
  EXPECT_TRUE(messages[1].IsXmlMetadata());
  EXPECT_EQ(messages[1].qos, 0x00);
  EXPECT_EQ(messages[1].payload.size(), 62u);
  EXPECT_EQ(std::vector<std::uint8_t>(messages[1].payload.begin(), messages[1].payload.begin() + 6),
            (std::vector<std::uint8_t>{0x05, 0x2C, 0x00, 0x01, 0x00, 0x01}));
  EXPECT_EQ(messages[1].MetadataText(), "<meta><song><artist>Artist - Song</artist></song></meta>");
  EXPECT_TRUE(messages[2].IsAudio());
  EXPECT_EQ(messages[2].payload, full);
  source.Release();
}

TEST(UltravoxSourceTest, WrongTokenIsRefused) {
  testing::UltravoxTestServer::Options options;
  options.checkCredentials = true;
  options.uid = "dj";
  options.token = "secret";
  testing::UltravoxTestServer server(options);
  ASSERT_TRUE(server.ok());
  StopSignal stop;
  UltravoxSource source(stop);
  source.SetTimeouts(Short());
  ASSERT_NE(source.Connect("127.0.0.1", server.port(), kSendBuffer), kFail);
  ASSERT_TRUE(WaitConnected(source, kWaitMs));
  source.Authenticate("guess", "dj");
  EXPECT_EQ(source.OpenBroadcast("live", "", 32), kRefused);
  EXPECT_TRUE(server.refusedLast());
  source.Release();
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// Fills the listener's accept queue so that further connects hang. False
// when this system does not let them hang.
bool FillBacklog(const testing::TestListener& listener, std::vector<UniqueFd>& held) {
  NetAddress a;
  std::string error;
  if (!ResolveHost("127.0.0.1", listener.port(), a, error)) return false;
  for (int i = 0; i < 64; ++i) {
    UniqueFd fd = CreateStreamSocket(a.family);
    StartConnect(fd.get(), a);
    WaitAny({WaitItem::ForSocket(fd.get(), POLLOUT)}, 100);
    const bool connected = PollConnectState(fd.get()) == ConnectState::kConnected;
    held.push_back(std::move(fd));
    if (!connected) return true;
  }
  return false;
}

TEST(SourceReleaseTest, ReleaseCutsAHangingTitleUpdateShort) {
  auto pair = testing::ListenerPair();
  ASSERT_TRUE(pair.has_value());
  auto& [titles, stream] = *pair;
  std::vector<UniqueFd> held;
  ::listen(titles.fd(), 0);
  if (!FillBacklog(titles, held)) GTEST_SKIP() << "connects to a full listener do not hang here";

  StopSignal stop;
  ShoutcastSource source(stop, false);  // default 10 s title limit
  ASSERT_NE(source.Connect("127.0.0.1", titles.port(), kSendBuffer), kFail);
  ASSERT_TRUE(WaitConnected(source, kWaitMs));
  source.SendTitle("never arrives");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the update start
  const auto started = std::chrono::steady_clock::now();
  source.Close();
  source.Release();
  const auto took = std::chrono::steady_clock::now() - started;
  // Bounded by the interrupt, not by the 10 s connect limit.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_FALSE(stop.Poll());  // the session's stop was not touched
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST(SourceConnectionTest, TimedOutSendMakesTheObjectUnusable) {
  testing::TestListener server;
  ASSERT_TRUE(server.ok());
  StopSignal stop;
  Icecast2Source source("live", stop);
  auto t = Short();
  t.sendMs = 200;
  source.SetTimeouts(t);
  ASSERT_NE(source.Connect("127.0.0.1", server.port(), 16384), kFail);
  ASSERT_TRUE(WaitConnected(source, kWaitMs));
  auto peer = server.Accept(kWaitMs);  // and never reads
  ASSERT_TRUE(peer);
  const std::vector<std::uint8_t> big(8 * 1024 * 1024, 0x55);
  EXPECT_EQ(source.WriteFrame(big.data(), static_cast<int>(big.size())), IoResult::Failed());
  EXPECT_EQ(source.Connect("127.0.0.1", server.port(), 16384), kSocketUnusable);
  source.Release();
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST(HttpSourceFactory, PicksTheSourceForTheMethod) {
  StopSignal stop;
  StreamParams p;
  p.fileName = "live";
  for (int method = 0; method <= 7; ++method) {
    p.method = StreamMethodFromInt(method);
    auto s = CreateHttpSource(p, stop);
    switch (method) {
      case 3:
      case 4: {
        auto* sc = dynamic_cast<ShoutcastSource*>(s.get());
        ASSERT_NE(sc, nullptr) << method;
        EXPECT_EQ(sc->isAacp(), method == 4);
        break;
      }
      case 5: {
        auto* ic = dynamic_cast<Icecast2Source*>(s.get());
        ASSERT_NE(ic, nullptr);
        EXPECT_EQ(ic->mount(), "live");
        break;
      }
      case 6:
        EXPECT_NE(dynamic_cast<UltravoxSource*>(s.get()), nullptr);
        break;
      default:
        EXPECT_EQ(s, nullptr) << method;
    }
    if (s) s->Release();
  }
  p.bitrate = 64000;
  EXPECT_EQ(SourceConnection::SendBufferBytes(p), 128000);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// How many times an event was set since it was last cleared: the eventfd
// counter (reading it clears it).
std::uint64_t SetCount(Event& e) {
  std::uint64_t value = 0;
  if (::read(e.fd(), &value, sizeof value) != static_cast<ssize_t>(sizeof value)) return 0;
  return value;
}

// A title far bigger than both socket buffers (the listener's receive buffer
// is made small): its update request stays in its send wait for as long as
// the peer does not read.
const std::string& HugeTitle() {
  static const std::string title(8 * 1024 * 1024, 'a');
  return title;
}

// Starts a title update that hangs in its send and returns the accepted
// update connection (a first part of the request has arrived on it).
UniqueFd StartHangingTitleUpdate(SourceConnection& source, testing::TestListener& titles) {
  const int small = 4096;
  ::setsockopt(titles.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  source.SendTitle(HugeTitle());
  auto update = titles.Accept(kWaitMs);
  if (update) testing::ReadCount(update.get(), 1000, kWaitMs);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the buffers fill
  return update;
}

// The session thread waits for a login reply while the output's own thread
// waits in a title update: one stop ends both waits, and nothing sets the
// stop signal a second time.
TEST(SourceStopTest, OneStopEndsTheReplyWaitAndTheTitleUpdateTogether) {
  auto pair = testing::ListenerPair();
  ASSERT_TRUE(pair.has_value());
  auto& [titles, stream] = *pair;
  StopSignal stop;
  ShoutcastSource source(stop, false);  // default limits: 20 s per reply byte, 10 s per title
  ASSERT_NE(source.Connect("127.0.0.1", titles.port(), kSendBuffer), kFail);
  ASSERT_TRUE(WaitConnected(source, kWaitMs));
  auto peer = stream.Accept(kWaitMs);
  ASSERT_TRUE(peer);
  auto update = StartHangingTitleUpdate(source, titles);
  ASSERT_TRUE(update);

  std::thread stopper([&] {
    ReadUntil(peer.get(), "\r\n", kWaitMs);  // the login is sent; its reply never comes
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.Set();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(source.Authenticate("pw", ""), kFail);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  // The title update gave up its send at the stop too: the update connection
  // closes with only what the socket buffers held, not the whole request.
  const std::string request = BuildShoutcastTitleRequest("pw", HugeTitle());
  const std::string got = ReadToClose(update.get(), kWaitMs);
  EXPECT_LT(got.size() + 1000, request.size()) << got.size();
  EXPECT_TRUE(stop.Poll());       // still set for every later wait
  EXPECT_EQ(SetCount(stop), 1u);  // set once, by the stopper alone
  source.Release();
}

// Destroying an output without Release, while its own thread is busy,
// stops and joins that thread first (run under ThreadSanitizer too).
TEST(SourceStopTest, DestroyingABusyOutputJoinsItsThread) {
  enum class Kind { kShoutcast, kIcecast2, kUltravox };
  for (const Kind kind : {Kind::kShoutcast, Kind::kIcecast2, Kind::kUltravox}) {
    SCOPED_TRACE(static_cast<int>(kind));
    auto pair = testing::ListenerPair();
    ASSERT_TRUE(pair.has_value());
    auto& [titles, stream] = *pair;
    StopSignal stop;
    std::unique_ptr<SourceConnection> source;
    switch (kind) {
      case Kind::kShoutcast:
        source = std::make_unique<ShoutcastSource>(stop, false);
        break;
      case Kind::kIcecast2:
        source = std::make_unique<Icecast2Source>("live", stop);
        break;
      case Kind::kUltravox:
        source = std::make_unique<UltravoxSource>(stop);
        break;
    }
    // SHOUTcast streams to port + 1 (stream), the others to port (titles).
    ASSERT_NE(source->Connect("127.0.0.1", titles.port(), kSendBuffer), kFail);
    ASSERT_TRUE(WaitConnected(*source, kWaitMs));
    auto peer = (kind == Kind::kShoutcast ? stream : titles).Accept(kWaitMs);
    ASSERT_TRUE(peer);
    UniqueFd update;
    // The Ultravox source sends titles on its stream: its thread has no work
    // to be busy with, so it is destroyed idle.
    if (kind != Kind::kUltravox) {
      update = StartHangingTitleUpdate(*source, titles);
      ASSERT_TRUE(update);
    }
    const auto started = std::chrono::steady_clock::now();
    source.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_FALSE(stop.Poll());  // Release's interrupt is the output's own
  }
}

}  // namespace
}  // namespace vantrel
