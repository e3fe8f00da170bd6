/*
 * Checks the byte layouts that the RTP output builds: media packet headers, AU headers,
 * interleaved framing, sender reports, source descriptions, goodbyes, and the timing values behind
 * them. Every builder takes an RtpStreamState. Each media packet stamps the stream's current
 * sequence and timestamp into the header and then advances both, so the tests chain several builds
 * on one state to follow how it moves. Multi-byte fields are read back with GetU16 and GetU32 as
 * big-endian values.
 */
#include "rtp_out/rtp_packet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

// Builds an n-byte test unit whose bytes follow i * 7 + 3, truncated to 8 bits, so a shifted or
// cut copy shows up; for example, byte 37 is 262 mod 256 = 6.
std::vector<std::uint8_t> Unit(std::size_t n) {
  std::vector<std::uint8_t> u(n);
  for (std::size_t i = 0; i < n; ++i) u[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return u;
}

TEST(RtpPacketTest, FirstPacketsCarrySequenceAndTimestamps) {
  RtpStreamState s(0x11223344, 0xFFFFFC00);  // the timestamp wraps on the second advance
  s.SetTimestampIncrement(1024);
  std::uint8_t out[kRtpHeaderSize + kAuHeaderSize + 16];
  const auto unit = Unit(16);

  // 32 bytes = 12 RTP header + 4 AU header + 16 payload. The state starts at sequence 0 and is
  // incremented before writing, so the first packet carries 1 and the initial timestamp.
  ASSERT_EQ(BuildGenericPacket(s, unit.data(), unit.size(), out), 32u);
  // 0x80 is RTP version 2 with no padding, extension or CSRC. 0xE0 is the marker bit plus payload
  // type 96.
  EXPECT_EQ(out[0], 0x80);
  EXPECT_EQ(out[1], 0xE0);
  EXPECT_EQ(GetU16(out + 2), 1);
  EXPECT_EQ(GetU32(out + 4), 0xFFFFFC00u);
  EXPECT_EQ(GetU32(out + 8), 0x11223344u);

  // The LATM packet has no AU header, so 12 + 16 = 28. Its timestamp is 0xFFFFFC00 + 1024, which
  // is 0 in 32-bit unsigned arithmetic; the expected value in the test wraps the same way.
  ASSERT_EQ(BuildLatmPacket(s, unit.data(), unit.size(), out), 28u);
  EXPECT_EQ(out[1], 0xE0);
  EXPECT_EQ(GetU16(out + 2), 2);
  EXPECT_EQ(GetU32(out + 4), 0xFFFFFC00u + 1024u);
  EXPECT_EQ(std::string(out + 12, out + 28), std::string(unit.begin(), unit.end()));
  EXPECT_EQ(s.currentTimestamp(), 0x00000400u);  // wrapped modulo 2^32
}

TEST(RtpPacketTest, SequenceWrapsAt65536) {
  RtpStreamState s(1, 0);
  std::uint8_t out[kRtpHeaderSize];
  // Each WriteHeader call advances the sequence, so 65535 calls leave 65535 in the last header and
  // the next call wraps it to 0.
  for (int i = 0; i < 65535; ++i) s.WriteHeader(out);
  EXPECT_EQ(GetU16(out + 2), 65535);
  s.WriteHeader(out);
  EXPECT_EQ(GetU16(out + 2), 0);
}

TEST(RtpPacketTest, AuHeaderCarriesSizeInUpperThirteenBits) {
  struct Case {
    std::size_t size;
    std::uint8_t b2, b3;
  };
  // The AU header holds size << 3 in 16 bits. For example, 371 * 8 = 2968 = 0x0B98, 1 gives
  // 0x0008, 256 gives 0x0800, and 8191, the largest 13-bit size, gives 0xFFF8.
  for (const Case& c : {Case{371, 0x0B, 0x98}, Case{1, 0x00, 0x08}, Case{8191, 0xFF, 0xF8}, Case{256, 0x08, 0x00}}) {
    RtpStreamState s(5, 6);
    const auto unit = Unit(c.size);
    std::vector<std::uint8_t> out(kRtpHeaderSize + kAuHeaderSize + c.size);
    ASSERT_EQ(BuildGenericPacket(s, unit.data(), unit.size(), out.data()), 16 + c.size);
    // The first two AU header bytes are the AU-headers length in bits: 16 for the one 2-byte
    // header.
    EXPECT_EQ(out[12], 0x00);
    EXPECT_EQ(out[13], 0x10);
    EXPECT_EQ(out[14], c.b2) << c.size;
    EXPECT_EQ(out[15], c.b3) << c.size;
    EXPECT_EQ(out[16 + c.size - 1], unit.back());
  }
  RtpStreamState s(5, 6);
  const auto big = Unit(8192);
  std::vector<std::uint8_t> out(16 + 8192);
  // 8192 needs 14 bits, so the build refuses it with 0 and leaves the sequence where it was.
  EXPECT_EQ(BuildGenericPacket(s, big.data(), big.size(), out.data()), 0u) << "8192 does not fit 13 bits";
  EXPECT_EQ(s.sequence(), 0) << "a refused unit uses no sequence number";
}

TEST(RtpPacketTest, InterleavedHeader) {
  std::uint8_t out[4];
  WriteInterleavedHeader(out, 1, 0x0183);
  EXPECT_EQ(out[0], '$');
  EXPECT_EQ(out[1], 1);
  EXPECT_EQ(out[2], 0x01);
  EXPECT_EQ(out[3], 0x83);
}

TEST(RtpPacketTest, SenderReportFields) {
  // 2001-09-09 01:46:40.500 UTC
  const WallClock clock{1000000000, 500};
  std::uint8_t out[kSenderReportSize];
  // The arguments are SSRC, wall clock, RTP clock rate, initial RTP timestamp, packet count and
  // octet count.
  BuildSenderReport(out, 0xCAFEBABE, clock, 44100, 0xFFFFFFF0u, 7, 2600);
  // Version 2, packet type 200 (sender report), and a length of 6 words after the first, so 28
  // bytes in all.
  EXPECT_EQ(GetU32(out), 0x80C80006u);
  EXPECT_EQ(GetU32(out + 4), 0xCAFEBABEu);
  // NTP seconds count from 1900, so the Unix seconds gain the 2208988800-second offset between the
  // two epochs.
  EXPECT_EQ(GetU32(out + 8), 1000000000u + 2208988800u);
  EXPECT_EQ(GetU32(out + 12), 2147483648u);  // half a second
  // 44100 * 10^9 + 22050 + initial, modulo 2^32
  const std::uint64_t expected = (44100ULL * 1000000000ULL + 22050ULL + 0xFFFFFFF0ULL) & 0xFFFFFFFFULL;
  EXPECT_EQ(GetU32(out + 16), static_cast<std::uint32_t>(expected));
  EXPECT_EQ(GetU32(out + 20), 7u);
  EXPECT_EQ(GetU32(out + 24), 2600u);
}

TEST(RtpPacketTest, NtpFractionRounds) {
  EXPECT_EQ(ToNtp(WallClock{0, 0}).fraction, 0u);
  // The fraction is ms * 2^32 / 1000, rounded to nearest: 1 ms gives 4294967.296 and rounds down,
  // 999 ms gives 4290672328.704 and rounds up to 4290672329.
  EXPECT_EQ(ToNtp(WallClock{0, 1}).fraction, 4294967u);  // 4294967.296 rounds down
  EXPECT_EQ(ToNtp(WallClock{0, 999}).fraction, 4290672329u);
  // Rounded RTP time of the milliseconds: 22050 * 0.001 = 22.05 -> 22
  EXPECT_EQ(RtpTimeAt(WallClock{0, 1}, 22050, 0), 22u);
  EXPECT_EQ(RtpTimeAt(WallClock{0, 3}, 22050, 0), 66u);    // 66.15
  EXPECT_EQ(RtpTimeAt(WallClock{0, 7}, 22050, 0), 154u);   // 154.35
  EXPECT_EQ(RtpTimeAt(WallClock{0, 1}, 44100, 0), 44u);    // 44.1
  EXPECT_EQ(RtpTimeAt(WallClock{0, 10}, 22050, 0), 221u);  // 220.5 rounds up
}

TEST(RtpPacketTest, SourceDescriptionSizes) {
  std::uint8_t out[kMaxSourceDescriptionSize + 8];
  struct Case {
    std::size_t titleLength, size;
  };
  // The expected size is 8 bytes of header and SSRC, plus 2 item bytes, plus the title, plus at
  // least one terminating zero, rounded up to 4. For example, 2 gives 13 and rounds to 16, 6 gives
  // 17 and rounds to 20, and 99 gives 110 and rounds to 112. Titles over 100 are cut to 100, so
  // 150 also gives 112.
  for (const Case c : {Case{0, 12}, Case{1, 12}, Case{2, 16}, Case{3, 16}, Case{5, 16}, Case{6, 20}, Case{99, 112},
                       Case{100, 112}, Case{150, 112}}) {
    const std::string title(c.titleLength, 'x');
    // The 0xAA fill marks untouched bytes, so the check at out[size] catches writes past the
    // packet.
    std::fill(std::begin(out), std::end(out), 0xAA);
    const std::size_t size = BuildSourceDescription(out, 0x01020304, title);
    ASSERT_EQ(size, c.size) << c.titleLength;
    const std::size_t n = std::min<std::size_t>(c.titleLength, 100);
    // 0x81CA is version 2, one source, packet type 202. The length is (n + 10) >> 2; for example,
    // n = 100 gives 27 words after the first, and (27 + 1) * 4 = 112.
    EXPECT_EQ(GetU32(out), 0x81CA0000u | ((n + 10) >> 2));
    EXPECT_EQ((GetU32(out) & 0xFFFF) * 4 + 4, size) << "the length field counts the words after the first";
    EXPECT_EQ(GetU32(out + 4), 0x01020304u);
    EXPECT_EQ(out[8], 7);
    EXPECT_EQ(out[9], n);
    EXPECT_EQ(std::string(out + 10, out + 10 + n), std::string(n, 'x'));
    for (std::size_t i = 10 + n; i < size; ++i) EXPECT_EQ(out[i], 0) << "padding byte " << i;
    EXPECT_GE(size - 10 - n, 1u) << "at least one zero byte ends the item list";
    EXPECT_EQ(out[size], 0xAA) << "nothing written past the packet";
  }
  std::string title150;
  for (int i = 0; i < 150; ++i) title150.push_back(static_cast<char>('A' + i % 26));
  BuildSourceDescription(out, 1, title150);
  // A varied 150-character title shows the cut keeps the first 100 characters, not some other
  // slice.
  EXPECT_EQ(std::string(out + 10, out + 110), title150.substr(0, 100));
}

TEST(RtpPacketTest, Goodbye) {
  std::uint8_t out[kGoodbyeSize];
  BuildGoodbye(out, 0xDEADBEEF);
  // Version 2, one source, packet type 203 (goodbye), and one word after the first: 8 bytes
  // holding only the SSRC.
  EXPECT_EQ(GetU32(out), 0x81CB0001u);
  EXPECT_EQ(GetU32(out + 4), 0xDEADBEEFu);
}

TEST(RtpPacketTest, ReportPeriods) {
  // Across this range of bit rates the period stays at 5 seconds, so 5 acts as a floor.
  for (std::uint32_t rate : {8000u, 32000u, 64000u, 128000u, 320000u}) EXPECT_EQ(ReportPeriod(rate), 5) << rate;
  EXPECT_EQ(ReportPeriod(100), 8);  // 28 / 3.125 = 8.96
  EXPECT_EQ(ReportPeriod(0), 3600) << "a zero rate must not divide by zero";
  // Jitter byte 0x01 adds one second while 0x00 and 0xFE add none; at 100 bit/s, 8.96 + 1
  // truncates to 9.
  EXPECT_EQ(ReportPeriodWithJitter(32000, 0x00), 5);
  EXPECT_EQ(ReportPeriodWithJitter(32000, 0x01), 6);
  EXPECT_EQ(ReportPeriodWithJitter(32000, 0xFE), 5);
  EXPECT_EQ(ReportPeriodWithJitter(100, 0x01), 9);  // 8.96 + 1, truncated
}

TEST(RtpPacketTest, RandomStreamsDiffer) {
  const RtpStreamState a = RtpStreamState::Random();
  const RtpStreamState b = RtpStreamState::Random();
  // Two random streams may by chance share one of SSRC and initial timestamp, so the check passes
  // when either one differs.
  EXPECT_TRUE(a.ssrc() != b.ssrc() || a.initialTimestamp() != b.initialTimestamp());
  // A fresh stream has sent nothing yet: its current timestamp is still the initial one and its
  // sequence is 0.
  EXPECT_EQ(a.currentTimestamp(), a.initialTimestamp());
  EXPECT_EQ(a.sequence(), 0);
}

}  // namespace
}  // namespace vantrel
