/*
 * Exercises the server mode of the RTP session without a real player: listener records are added
 * to the session's listener table by hand, and UdpProbe sockets stand in for each listener's RTP
 * and RTCP ports. WriteFrame fans each packet out to the listeners that are not paused, while Tick
 * sends a sender report to every listener. The stream's sequence and timestamp advance on every
 * write, whether anyone listens or not.
 */
#include <gtest/gtest.h>

#include "core/event.hpp"
#include "rtp_out/rtp_session.hpp"
#include "rtp_out/udp_probe.hpp"

namespace vantrel {
namespace {

using testing::U16At;
using testing::U32At;
using testing::UdpProbe;

// Only the track 1 addresses are filled in; the socket number serves as the key that SetPaused,
// Remove and the ForEach check use.
ListenerRecord Listener(int socket, UdpProbe& rtp, UdpProbe& rtcp) {
  ListenerRecord r;
  r.socket = socket;
  r.track1Rtp = rtp.address();
  r.track1Rtcp = rtcp.address();
  return r;
}

TEST(RtpSessionServerModeTest, MediaSocketsFirstPortEven) {
  StopSignal stop;
  GenericRtpSession session(stop);
  // 0 means all media sockets were opened. The RTP port of track 1 must come out even.
  ASSERT_EQ(session.OpenMediaSockets(), 0);
  const auto ports = session.mediaPorts();
  EXPECT_EQ(ports.track1Rtp % 2, 0);
  EXPECT_NE(ports.track1Rtcp, 0);
  EXPECT_NE(ports.track2Rtp, 0);
  EXPECT_NE(ports.track2Rtcp, 0);
  session.Release();
}

TEST(RtpSessionServerModeTest, FanOutSkipsPausedListenersButReportsToAll) {
  StopSignal stop;
  GenericRtpSession session(stop);
  session.EnterServerMode(44100, 64000);
  ASSERT_EQ(session.OpenMediaSockets(), 0);
  session.SetSamplesPerBuffer(1024);

  const std::uint8_t unit[371] = {1, 2, 3};
  // 387 = 12 RTP header + 4 AU header + 371 bytes. The write counts as done even with an empty
  // listener table.
  EXPECT_EQ(session.WriteFrame(unit, sizeof unit), IoResult::Done(387)) << "no listener: the stream goes on";

  UdpProbe rtpA, rtcpA, rtpB, rtcpB;
  session.Listeners().Add(Listener(100, rtpA, rtcpA));
  session.Listeners().Add(Listener(101, rtpB, rtcpB));
  ASSERT_TRUE(session.Listeners().SetPaused(101, true));

  EXPECT_EQ(session.WriteFrame(unit, sizeof unit), IoResult::Done(387));
  const auto packet = rtpA.Receive(2000);
  ASSERT_TRUE(packet);
  ASSERT_EQ(packet->size(), 387u);
  EXPECT_EQ(static_cast<std::uint8_t>((*packet)[1]), 0xE0);
  // The write with no listeners still took sequence 1 and one timestamp step, so the first
  // delivered packet carries 2 and the initial timestamp + 1024.
  EXPECT_EQ(U16At(*packet, 2), 2) << "the packet without listeners used sequence 1";
  EXPECT_EQ(U32At(*packet, 4), session.stream().initialTimestamp() + 1024u);
  // 0x0010 is the 16-bit AU-headers length, and 0x0B98 is 371 << 3.
  EXPECT_EQ(U32At(*packet, 12), 0x00100B98u);
  EXPECT_FALSE(rtpB.Receive(200)) << "a paused listener gets no RTP";

  // The report goes to the RTCP address of listener A and of paused listener B alike, each as a
  // 28-byte sender report.
  session.Tick();
  for (UdpProbe* probe : {&rtcpA, &rtcpB}) {
    const auto report = probe->Receive(2000);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->size(), 28u);
    EXPECT_EQ(U32At(*report, 0), 0x80C80006u);
    EXPECT_EQ(U32At(*report, 4), session.stream().ssrc());
  }
  // Each record counts only the RTP packets actually sent to it, so paused B stays at 0.
  int packetsA = -1, packetsB = -1;
  session.Listeners().ForEach(
      [&](ListenerRecord& r) { (r.socket == 100 ? packetsA : packetsB) = static_cast<int>(r.packets); });
  EXPECT_EQ(packetsA, 1);
  EXPECT_EQ(packetsB, 0);

  EXPECT_TRUE(session.Listeners().Remove(100));
  // A second Remove of the same socket finds nothing and returns false.
  EXPECT_FALSE(session.Listeners().Remove(100));
  session.Release();
}

TEST(RtpSessionServerModeTest, LatmServerModeReturnsZero) {
  StopSignal stop;
  LatmRtpSession session(stop);
  session.EnterServerMode(48000, 64000);
  ASSERT_EQ(session.OpenMediaSockets(), 0);
  UdpProbe rtp, rtcp;
  session.Listeners().Add(Listener(7, rtp, rtcp));
  const std::uint8_t unit[20] = {0x14, 9, 9};
  // In LATM server mode the write reports 0 bytes, while the listener still gets 12 header bytes
  // plus the 20-byte element unchanged.
  EXPECT_EQ(session.WriteFrame(unit, sizeof unit), IoResult::Done(0));
  const auto packet = rtp.Receive(2000);
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->size(), 32u);
  EXPECT_EQ(packet->substr(12, 3), std::string("\x14\x09\x09", 3));
  session.Release();
}

}  // namespace
}  // namespace vantrel
