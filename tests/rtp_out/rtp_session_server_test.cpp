// The internal server inside the RTP output: a player over real loopback
// sockets drives the listener table that the output's fan-out and reports
// use.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "core/event.hpp"
#include "http_out/loopback.hpp"
#include "rtp_out/rtp_session.hpp"
#include "rtp_out/rtsp_server.hpp"
#include "rtp_out/udp_probe.hpp"

namespace vantrel {
namespace {

using testing::ReadCount;
using testing::ReadToClose;
using testing::ReadUntil;
using testing::SendAll;
using testing::U16At;
using testing::U32At;
using testing::UdpProbe;

// Opens a blocking TCP connection to the loopback port. It returns an empty UniqueFd when the
// connect fails, which the final check of the first test relies on once the server is gone.
UniqueFd ConnectTo(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return UniqueFd();
  return fd;
}

// The sample rate, channel count and config string end up in the SDP. latm picks the payload
// format that the description names.
ServerConfig Config(int latm) {
  ServerConfig c;
  c.name = "Tone";
  c.description = "A test tone";
  c.bitRate = 64000;
  c.pcmFormat.samplesPerSec = 44100;
  c.pcmFormat.channels = 2;
  c.hostAddress = "127.0.0.1";
  c.streamName = "stream.sdp";
  c.config = "1210";
  c.latm = latm;
  return c;
}

// Reads the answer head up to the blank line, then the body if a Content-Length header is present.
// The offset 16 skips "Content-Length: ", and stoul stops at the first non-digit. The match is
// case-sensitive, and both reads give up after 3 s.
std::string Ask(int fd, const std::string& request) {
  SendAll(fd, request);
  std::string head = ReadUntil(fd, "\r\n\r\n", 3000);
  const auto length = head.find("Content-Length: ");
  if (length != std::string::npos)
    head += ReadCount(fd, static_cast<std::size_t>(std::stoul(head.substr(length + 16))), 3000);
  return head;
}

TEST(RtpSessionServerTest, DescribesTheStreamAndPausesAndResumesAPlayer) {
  StopSignal stop;
  GenericRtpSession session(stop);
  // Binding the server to loopback keeps it off other interfaces during the test.
  session.SetServerBindAddress(in_addr{htonl(INADDR_LOOPBACK)});
  const int port = session.StartServer(Config(0));
  ASSERT_GT(port, 0);
  EXPECT_TRUE(session.serverMode());
  session.SetSamplesPerBuffer(1024);

  UniqueFd player = ConnectTo(port);
  ASSERT_TRUE(player.valid());
  const std::string base = "rtsp://127.0.0.1:" + std::to_string(port) + "/stream.sdp";
  const std::string describe = Ask(player.get(), "DESCRIBE " + base + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  // The rtpmap comes from Config: payload type 96, 44100 Hz, 2 channels.
  EXPECT_NE(describe.find("a=rtpmap:96 MPEG4-GENERIC/44100/2\r\n"), std::string::npos) << describe;
  EXPECT_NE(describe.find("config=1210\r\n"), std::string::npos) << describe;
  EXPECT_NE(describe.find("Content-Base: " + base + "/\r\n"), std::string::npos) << describe;

  UdpProbe rtp, rtcp;
  // client_port names the two probe ports, so the session sends RTP and RTCP there once the player
  // plays.
  const std::string setup = Ask(player.get(), "SETUP " + base + "/trackID=1 RTSP/1.0\r\nCSeq: 2\r\nTransport: " +
                                                  "RTP/AVP;unicast;client_port=" + std::to_string(rtp.port()) + "-" +
                                                  std::to_string(rtcp.port()) + "\r\n\r\n");
  const RtpSession::MediaPorts m = session.mediaPorts();
  // The server's RTP and RTCP ports form an adjacent pair that starts on an even port.
  EXPECT_EQ(m.track1Rtcp, m.track1Rtp + 1) << "an adjacent pair";
  EXPECT_EQ(m.track1Rtp % 2, 0);
  EXPECT_NE(setup.find("server_port=" + std::to_string(m.track1Rtp) + "-" + std::to_string(m.track1Rtcp) + ";"),
            std::string::npos)
      << setup;
  char ssrc[16];
  // The SSRC in the Transport line is written in upper-case hex without leading zeros, as %X
  // gives.
  std::snprintf(ssrc, sizeof ssrc, "%X", session.stream().ssrc());
  EXPECT_NE(setup.find(std::string(";ssrc=") + ssrc + "\r\n"), std::string::npos) << setup;
  Ask(player.get(), "PLAY " + base + " RTSP/1.0\r\nCSeq: 3\r\n\r\n");

  const std::uint8_t unit[371] = {0x21};
  EXPECT_EQ(session.WriteFrame(unit, sizeof unit), IoResult::Done(387));
  auto packet = rtp.Receive(2000);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->size(), 387u);
  EXPECT_EQ(U32At(*packet, 8), session.stream().ssrc());

  Ask(player.get(), "PAUSE " + base + " RTSP/1.0\r\nCSeq: 4\r\n\r\n");
  EXPECT_EQ(session.WriteFrame(unit, sizeof unit), IoResult::Done(387)) << "the stream goes on, listened to or not";
  EXPECT_FALSE(rtp.Receive(300)) << "a paused player gets no RTP";
  session.Tick();
  const auto report = rtcp.Receive(2000);
  ASSERT_TRUE(report) << "reports go on during the pause";
  EXPECT_EQ(report->size(), 28u);
  // The report carries this player's own counts: the one packet it got before the pause and its
  // 371 payload bytes, not the stream's two writes.
  EXPECT_EQ(U32At(*report, 20), 1u) << "the player's own packet count";
  EXPECT_EQ(U32At(*report, 24), 371u);

  Ask(player.get(), "PLAY " + base + " RTSP/1.0\r\nCSeq: 5\r\n\r\n");
  session.WriteFrame(unit, sizeof unit);
  packet = rtp.Receive(2000);
  ASSERT_TRUE(packet) << "PLAY resumes";
  // The write during the pause used sequence 2, so the first packet after PLAY carries 3.
  EXPECT_EQ(U16At(*packet, 2), 3) << "the stream went on while the player was paused";

  // Release with the player still connected: bounded, and its connection
  // is closed.
  const auto before = std::chrono::steady_clock::now();
  // Release must finish within 10 s, close the player's connection so the read sees end of stream,
  // and stop listening on the port.
  session.Release();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_EQ(ReadToClose(player.get(), 3000), "");
  EXPECT_FALSE(ConnectTo(port).valid());
}

// Reads one interleaved frame ('$', channel, length, data) off a TCP player's
// connection, skipping RTSP text; empty when none comes in time.
std::string NextFrame(int fd, std::uint8_t& channel, int timeoutMs) {
  // Reads one byte at a time and drops everything before a '$', so RTSP answers between frames are
  // skipped. The 16-bit big-endian length then says how many data bytes to read.
  for (;;) {
    const std::string mark = ReadCount(fd, 1, timeoutMs);
    if (mark.empty()) return {};
    if (mark[0] != '$') continue;
    const std::string head = ReadCount(fd, 3, timeoutMs);
    // A short header means the connection closed or the wait ran out mid-frame.
    if (head.size() != 3) return {};
    channel = static_cast<std::uint8_t>(head[0]);
    const std::size_t length = (static_cast<std::uint8_t>(head[1]) << 8) | static_cast<std::uint8_t>(head[2]);
    return ReadCount(fd, length, timeoutMs);
  }
}

TEST(RtpSessionServerTest, TcpPlayerGetsInterleavedMediaAndAStalledOneIsDropped) {
  StopSignal stop;
  GenericRtpSession session(stop);
  session.SetServerBindAddress(in_addr{htonl(INADDR_LOOPBACK)});
  const int port = session.StartServer(Config(0));
  ASSERT_GT(port, 0);
  session.SetSamplesPerBuffer(1024);
  const std::string base = "rtsp://127.0.0.1:" + std::to_string(port) + "/stream.sdp";
  // Sets up one TCP player on interleaved channels 2 and 3. The PLAY answer must name sequence 1
  // and the initial timestamp in RTP-Info, since nothing has been sent yet.
  auto tcpPlayer = [&](UniqueFd& fd) {
    fd = ConnectTo(port);
    const std::string setup = Ask(fd.get(), "SETUP " + base + "/trackID=1 RTSP/1.0\r\nCSeq: 1\r\nTransport: " +
                                                "RTP/AVP/TCP;unicast;interleaved=2-3\r\n\r\n");
    EXPECT_NE(setup.find("Transport: RTP/AVP/TCP;unicast;interleaved=2-3;"), std::string::npos) << setup;
    const std::string play = Ask(fd.get(), "PLAY " + base + " RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    EXPECT_NE(play.find(";seq=1;rtptime=" + std::to_string(session.stream().initialTimestamp())),
              std::string::npos)
        << play;
  };
  UniqueFd reading, stalled;
  tcpPlayer(reading);
  tcpPlayer(stalled);
  // A 4096-byte receive buffer on the stalled player makes its queue in the server fill after few
  // packets.
  const int small = 4096;
  ::setsockopt(stalled.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // And one over UDP beside them.
  UdpProbe rtp, rtcp;
  UniqueFd udpPlayer = ConnectTo(port);
  Ask(udpPlayer.get(), "SETUP " + base + "/trackID=1 RTSP/1.0\r\nCSeq: 1\r\nTransport: RTP/AVP;unicast;client_port=" +
                           std::to_string(rtp.port()) + "-" + std::to_string(rtcp.port()) + "\r\n\r\n");
  Ask(udpPlayer.get(), "PLAY " + base + " RTSP/1.0\r\nCSeq: 2\r\n\r\n");
  // The listener table holds both TCP players and the UDP one.
  ASSERT_EQ(session.Listeners().Size(), 3u);

  const std::uint8_t unit[371] = {0x21};
  ASSERT_TRUE(session.WriteFrame(unit, sizeof unit).ok());
  std::uint8_t channel = 0;
  const std::string packet = NextFrame(reading.get(), channel, 2000);
  ASSERT_EQ(packet.size(), 387u);
  EXPECT_EQ(channel, 2);
  // The first packet carries the sequence that RTP-Info promised, and it arrives on the RTP
  // channel, 2.
  EXPECT_EQ(U16At(packet, 2), 1) << "the first packet has the seq RTP-Info named";
  session.Tick();
  const std::string report = NextFrame(reading.get(), channel, 2000);
  EXPECT_EQ(report.size(), 28u);
  EXPECT_EQ(channel, 3) << "reports go on the RTCP channel";
  // The UDP player beside the TCP ones gets the same packet.
  ASSERT_TRUE(rtp.Receive(2000));

  // The stalled player never reads: its queue fills and it is dropped; the
  // others go on and no write of the stream fails or waits on it.
  const auto start = std::chrono::steady_clock::now();
  bool dropped = false;
  // Up to 20000 writes, draining the reading player and the UDP probe each time; Receive(0) only
  // takes what is already there. The loop ends once the table has dropped to two listeners.
  for (int i = 0; i < 20000 && !dropped; ++i) {
    ASSERT_TRUE(session.WriteFrame(unit, sizeof unit).ok());
    (void)NextFrame(reading.get(), channel, 1000);
    rtp.Receive(0);
    dropped = session.Listeners().Size() == 2u;
  }
  EXPECT_TRUE(dropped);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // The stalled player's own answers were already read by Ask, so what remains holds only media
  // frames, and the read ends at the close.
  EXPECT_EQ(ReadToClose(stalled.get(), 5000).find("RTSP"), std::string::npos) << "its connection is closed";
  ASSERT_TRUE(session.WriteFrame(unit, sizeof unit).ok());
  EXPECT_EQ(NextFrame(reading.get(), channel, 2000).size(), 387u);
  EXPECT_TRUE(rtp.Receive(2000));
  session.Release();
}

TEST(RtpSessionServerTest, LatmDescriptionNamesLatm) {
  StopSignal stop;
  LatmRtpSession session(stop);
  session.SetServerBindAddress(in_addr{htonl(INADDR_LOOPBACK)});
  const int port = session.StartServer(Config(1));
  ASSERT_GT(port, 0);
  UniqueFd player = ConnectTo(port);
  // The DESCRIBE URL here has no port; the answer still names the LATM format with cpresent=0 and
  // the config.
  const std::string describe = Ask(player.get(), "DESCRIBE rtsp://127.0.0.1/stream.sdp RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  EXPECT_NE(describe.find("a=rtpmap:96 MP4A-LATM/44100/2\r\na=fmtp:96 cpresent=0;config=1210\r\n"), std::string::npos)
      << describe;
  session.Release();
}

TEST(RtpSessionServerTest, NoSocketsLeftMeansNoServer) {
  StopSignal stop;
  GenericRtpSession session(stop);
  session.SetServerBindAddress(in_addr{htonl(INADDR_LOOPBACK)});
  // Allow no further descriptors: the first UDP socket cannot be made.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup gives the lowest free descriptor number. A soft limit equal to that number leaves no
  // descriptor free for the server's first UDP socket.
  const int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  // The limit is restored right after the call, so the checks that follow and later tests can open
  // descriptors again. -1 means the server did not start.
  const int port = session.StartServer(Config(0));
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(port, -1);
  session.Release();
}

}  // namespace
}  // namespace vantrel
