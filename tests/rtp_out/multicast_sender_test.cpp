/*
 * Tests for MulticastSender: how it picks a random multicast group, what its RTP packets and RTCP
 * reports contain when sent to loopback probes, how long its session description file lives, and
 * sending to a group set with UseGroup. PickGroupAddress is driven by scripted bytes to check its
 * rules exactly, and real senders are opened repeatedly to check the random path. Packets are read
 * back through UdpProbe and checked with U16At/U32At at fixed byte offsets.
 */
#include "rtp_out/multicast_sender.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <memory>
#include <sstream>

#include "rtp_out/udp_probe.hpp"

namespace vantrel {
namespace {

using testing::U16At;
using testing::U32At;
using testing::UdpProbe;

std::string Dotted(const in_addr& a) {
  // The buffer is zeroed, so a failed conversion yields an empty string.
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

TEST(MulticastSenderTest, GroupAddressRules) {
  struct Case {
    std::deque<std::uint8_t> bytes;
    const char* address;
  };
  // As the cases show, the first byte mod 16 is added to 224 for the first octet (255 gives 239, 7
  // gives 231) and the next three bytes give the other octets. While the result is reserved, only
  // the final octet is drawn again.
  const std::vector<Case> cases = {
      {{0, 0, 0, 0, 0, 1, 2, 9, 77}, "224.0.0.77"},  // .0 .1 .2 .9 drawn again
      {{16, 0, 1, 1, 24, 3}, "224.0.1.3"},           // 16 mod 16 = 0; .1.1 and .1.24 drawn again
      {{0, 0, 0, 3}, "224.0.0.3"},                   // other addresses of 224.0.0.0/24 are fine
      {{15, 255, 255, 255}, "239.255.255.255"},
      {{255, 1, 2, 3}, "239.1.2.3"},
      {{7, 0, 1, 24}, "231.0.1.24"},  // reserved only under 224
  };
  for (const Case& c : cases) {
    auto bytes = c.bytes;
    const in_addr a = MulticastSender::PickGroupAddress([&] {
      const std::uint8_t b = bytes.front();
      bytes.pop_front();
      return b;
    });
    EXPECT_EQ(Dotted(a), c.address);
    // Every scripted byte must be consumed, so extra or missing draws fail the case.
    EXPECT_TRUE(bytes.empty()) << c.address;
  }
  StopSignal stop;
  // Real random draws: 200 opens, each checked against the 224 to 239 range and the reserved list.
  for (int i = 0; i < 200; ++i) {
    MulticastSender m(stop);
    ASSERT_EQ(m.Open(6000, 1), 0);
    in_addr a{};
    ASSERT_EQ(::inet_pton(AF_INET, m.GroupAddress().c_str(), &a), 1);
    const std::uint32_t h = ntohl(a.s_addr);
    EXPECT_GE(h >> 24, 224u);
    EXPECT_LE(h >> 24, 239u);
    for (const char* reserved : {"224.0.0.0", "224.0.0.1", "224.0.0.2", "224.0.0.9", "224.0.1.1", "224.0.1.24"})
      EXPECT_NE(m.GroupAddress(), reserved);
  }
}

// Two probes on ports P (RTP) and P + 1 (RTCP).
std::pair<std::unique_ptr<UdpProbe>, std::unique_ptr<UdpProbe>> ProbePair() {
  // Keeps an even port no higher than 65000 so that P + 1 is valid, and tries up to 50 times. An
  // empty pair comes back if no pair binds, which the caller's ASSERT catches.
  for (int attempt = 0; attempt < 50; ++attempt) {
    auto rtp = std::make_unique<UdpProbe>();
    if (rtp->port() % 2 != 0 || rtp->port() > 65000) continue;
    auto rtcp = std::make_unique<UdpProbe>(static_cast<std::uint16_t>(rtp->port() + 1));
    if (rtcp->bound()) return {std::move(rtp), std::move(rtcp)};
  }
  return {};
}

TEST(MulticastSenderTest, PacketsReportsAndGoodbye) {
  auto [rtp, rtcp] = ProbePair();
  ASSERT_TRUE(rtp && rtcp);
  StopSignal stop;
  MulticastSender m(stop);
  in_addr loopback{};
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  // Loopback as the destination makes the packets reach the local probes.
  ASSERT_EQ(m.OpenTo(rtp->port(), 1, loopback), 0);
  m.SetRates(44100, 64000);
  m.SetSamplesPerBuffer(1024);
  EXPECT_EQ(m.port(), rtp->port());
  const int period = m.ReportPeriod();
  EXPECT_TRUE(period == 5 || period == 6) << period;

  std::uint8_t unit[300];
  for (int i = 0; i < 300; ++i) unit[i] = static_cast<std::uint8_t>(i);
  // Checked after Close: no packet from the title ever reaches the RTP probe.
  m.SendTitle("not sent");
  // The reported size includes 16 header bytes: 300 becomes 316 and 10 becomes 26.
  EXPECT_EQ(m.WriteFrame(unit, 300), IoResult::Done(316));
  EXPECT_EQ(m.WriteFrame(unit, 10), IoResult::Done(26));
  const auto first = rtp->Receive(2000);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 316u);
  EXPECT_EQ(static_cast<std::uint8_t>((*first)[1]), 0xE0);
  // The first packet carries sequence number 1.
  EXPECT_EQ(U16At(*first, 2), 1);
  EXPECT_EQ(U32At(*first, 4), m.stream().initialTimestamp());
  EXPECT_EQ(U32At(*first, 12), 0x00100960u);  // 300 << 3
  EXPECT_EQ(first->substr(16), std::string(reinterpret_cast<char*>(unit), 300));
  const auto second = rtp->Receive(2000);
  ASSERT_TRUE(second);
  // The timestamp advances by the samples-per-buffer value, 1024, with each packet.
  EXPECT_EQ(U32At(*second, 4), m.stream().initialTimestamp() + 1024u);

  m.Tick();
  const auto report = rtcp->Receive(2000);
  ASSERT_TRUE(report);
  ASSERT_EQ(report->size(), 28u);
  // The report counts 2 packets and 310 octets, which is 300 + 10 payload bytes without headers.
  EXPECT_EQ(U32At(*report, 20), 2u);
  EXPECT_EQ(U32At(*report, 24), 310u);

  m.Close();
  const auto last = rtcp->Receive(2000);
  ASSERT_TRUE(last);
  // 36 bytes: a 28-byte report followed by an 8-byte packet starting at offset 28, which ends with
  // the stream's SSRC.
  ASSERT_EQ(last->size(), 36u);
  EXPECT_EQ(U32At(*last, 0), 0x80C80006u);
  EXPECT_EQ(U32At(*last, 28), 0x81CB0001u);
  EXPECT_EQ(U32At(*last, 32), m.stream().ssrc());
  EXPECT_FALSE(rtp->Receive(100)) << "titles send nothing";
  EXPECT_TRUE(m.WriteFrame(unit, 10).failed()) << "closed sockets fail the write";
}

TEST(MulticastSenderTest, DescriptionFileLivesWithTheSender) {
  char pattern[] = "/tmp/vantrel-mc-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path file = std::filesystem::path(pattern) / kMulticastSdpName;
  {
    StopSignal stop;
    MulticastSender m(stop);
    in_addr group{};
    ::inet_pton(AF_INET, "239.1.2.3", &group);
    ASSERT_EQ(m.OpenTo(6000, 16, group), 0);
    // The 16 passed to OpenTo appears after the group in the c= line, port 6000 in the m= line,
    // and 44100 and 2 in rtpmap; lines end in CRLF.
    ASSERT_TRUE(m.WriteSdpFile("Name", "Desc", 44100, 2, 16, "1210", file));
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    for (const char* line : {"\r\nc=IN IP4 239.1.2.3/16\r\n", "\r\nm=audio 6000 RTP/AVP 96\r\n",
                             "\r\na=rtpmap:96 MPEG4-GENERIC/44100/2\r\n"})
      EXPECT_NE(text.str().find(line), std::string::npos) << line;
    m.Close();
    EXPECT_TRUE(std::filesystem::exists(file)) << "Close keeps the file";
  }
  EXPECT_FALSE(std::filesystem::exists(file)) << "destruction removes it";
  // Removes the scratch directory that mkdtemp created.
  std::filesystem::remove_all(pattern);
}

// A folder standing at the description's path is neither replaced nor
// removed: the write fails and the stream goes on without the file.
TEST(MulticastSenderTest, UnwritableDescriptionLeavesItsPathAlone) {
  char pattern[] = "/tmp/vantrel-mc-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path file = std::filesystem::path(pattern) / kMulticastSdpName;
  // A directory at the exact path where the file would go.
  std::filesystem::create_directory(file);
  {
    StopSignal stop;
    MulticastSender m(stop);
    in_addr group{};
    ::inet_pton(AF_INET, "239.1.2.3", &group);
    ASSERT_EQ(m.OpenTo(6000, 1, group), 0);
    EXPECT_FALSE(m.WriteSdpFile("Name", "Desc", 44100, 2, 1, "1210", file));
    // A failed write leaves no recorded path, so destruction has nothing to remove.
    EXPECT_TRUE(m.sdpPath().empty());
  }
  EXPECT_TRUE(std::filesystem::is_directory(file));
  std::filesystem::remove_all(pattern);
}

// The group given to UseGroup is taken instead of a random one; the route
// check and the sends go to it and count what went out.
TEST(MulticastSenderTest, ChosenGroupAndRoute) {
  UdpProbe probe;  // on a loopback address, so the "group" has a route
  StopSignal stop;
  MulticastSender m(stop);
  in_addr loopback{};
  ::inet_pton(AF_INET, "127.0.0.1", &loopback);
  // UseGroup comes before Open so that Open takes this address instead of drawing one.
  m.UseGroup(loopback);
  ASSERT_EQ(m.Open(probe.port(), 1), 0);
  EXPECT_EQ(m.GroupAddress(), "127.0.0.1");
  EXPECT_EQ(m.CheckRoute(), 0) << m.WriteFailure();
  EXPECT_EQ(m.SentPackets(), 0u) << "the check sends nothing";
  m.SetSamplesPerBuffer(1024);
  const std::uint8_t unit[10] = {};
  EXPECT_TRUE(m.WriteFrame(unit, sizeof unit).ok());
  // One successful write counts as exactly one packet.
  EXPECT_EQ(m.SentPackets(), 1u);
  EXPECT_EQ(m.WriteFailure(), "");
  m.Close();
}

}  // namespace
}  // namespace vantrel
