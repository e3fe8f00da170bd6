/*
 * Checks the SDP text from the builders line by line for the announce, server and multicast forms.
 * It also covers empty names, per-call origin numbers and the file writer. Expected texts are
 * built with Join, so every line, the last included, ends in CR LF.
 */
#include "rtp_out/sdp_builder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace vantrel {
namespace {

// Name, description, sample rate, channel count and config string, as the expected s=, i=, rtpmap
// and fmtp lines show.
const SdpStream kStream{"Vantrel Test", "A tone", 44100, 2, "1210"};

// The shared start of the MPEG4-GENERIC fmtp line; each test appends the stream's config string.
constexpr const char* kGenericFmtp =
    "a=fmtp:96 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3;config=";

std::string Join(std::initializer_list<std::string> lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

TEST(SdpBuilderTest, AnnouncedDescriptionLineByLine) {
  EXPECT_EQ(BuildAnnounceSdp(PayloadFormat::kGeneric, 12345, 678, "192.0.2.7", kStream),
            Join({"v=0", "o=- 12345 678 IN IP4 127.0.0.1", "s=Vantrel Test", "i=A tone", "a=x-qt-text-nam:Vantrel Test",
                  "a=x-qt-text-inf:A tone", "a=control:*", "t=0 0", "m=audio 0 RTP/AVP 96", "c=IN IP4 192.0.2.7",
                  "a=rtpmap:96 MPEG4-GENERIC/44100/2", std::string(kGenericFmtp) + "1210", "a=control:trackID=1"}));
  const SdpStream latm{"N", "D", 32000, 1, "400024203FC0"};
  // The largest 32-bit origin id passes through unchanged.
  EXPECT_EQ(BuildAnnounceSdp(PayloadFormat::kLatm, 4294967295u, 0, "10.1.2.3", latm),
            Join({"v=0", "o=- 4294967295 0 IN IP4 127.0.0.1", "s=N", "i=D", "a=x-qt-text-nam:N", "a=x-qt-text-inf:D",
                  "a=control:*", "t=0 0", "m=audio 0 RTP/AVP 96", "c=IN IP4 10.1.2.3", "a=rtpmap:96 MP4A-LATM/32000/1",
                  "a=fmtp:96 cpresent=0;config=400024203FC0", "a=control:trackID=1"}));
}

TEST(SdpBuilderTest, ServerDescriptionLineByLine) {
  EXPECT_EQ(BuildServerSdp(PayloadFormat::kGeneric, 1, 2, "192.0.2.9", kStream),
            Join({"v=0", "o=- 1 2 IN IP4 192.0.2.9", "s=Vantrel Test", "i=A tone", "a=x-qt-text-nam:Vantrel Test",
                  "a=x-qt-text-inf:A tone", "a=tool:Vantrel-PC Server 1.0", "a=control:*", "t=0 0",
                  "m=audio 0 RTP/AVP 96", "c=IN IP4 0.0.0.0", "a=rtpmap:96 MPEG4-GENERIC/44100/2",
                  std::string(kGenericFmtp) + "1210", "a=control:trackID=1"}));
  const std::string latm = BuildServerSdp(PayloadFormat::kLatm, 1, 2, "192.0.2.9", kStream);
  EXPECT_NE(latm.find("\r\na=rtpmap:96 MP4A-LATM/44100/2\r\na=fmtp:96 cpresent=0;config=1210\r\n"), std::string::npos);
}

TEST(SdpBuilderTest, MulticastDescriptionLineByLine) {
  // The expected origin fields are 1000000000 + 2208988800 and 1073741824 = 2^32 / 4, so 250 here
  // maps to a quarter of the 32-bit fraction.
  const WallClock clock{1000000000, 250};
  // The multicast form puts c= with the group and TTL (/16 here) before m=, and m= carries the
  // media port instead of 0.
  EXPECT_EQ(BuildMulticastSdp(clock, "239.1.2.3", 16, 6000, kStream),
            Join({"v=0", "o=- 3208988800 1073741824 IN IP4 127.0.0.1", "s=Vantrel Test", "i=A tone",
                  "a=x-qt-text-nam:Vantrel Test", "a=x-qt-text-inf:A tone", "a=control:*", "t=0 0",
                  "c=IN IP4 239.1.2.3/16", "m=audio 6000 RTP/AVP 96", "a=rtpmap:96 MPEG4-GENERIC/44100/2",
                  std::string(kGenericFmtp) + "1210", "a=control:trackID=1"}));
}

TEST(SdpBuilderTest, EmptyNameLeavesLinesEmptyAfterTheSign) {
  const SdpStream s{"", "", 48000, 1, "1188"};
  for (const std::string& sdp :
       {BuildAnnounceSdp(PayloadFormat::kGeneric, 1, 2, "h", s), BuildServerSdp(PayloadFormat::kGeneric, 1, 2, "h", s),
        BuildMulticastSdp(WallClock{}, "239.0.0.5", 1, 6000, s)}) {
    EXPECT_NE(sdp.find("\r\ns=\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("\r\na=x-qt-text-nam:\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("\r\ni=\r\n"), std::string::npos);
  }
}

TEST(SdpBuilderTest, TwoAnnouncedDescriptionsDifferInOriginOnly) {
  // The overload without id and version picks new origin values on each call; every other line
  // must match.
  const std::string a = BuildAnnounceSdp(PayloadFormat::kGeneric, "127.0.0.1", kStream);
  const std::string b = BuildAnnounceSdp(PayloadFormat::kGeneric, "127.0.0.1", kStream);
  ASSERT_NE(a, b);
  std::istringstream la(a), lb(b);
  std::string x, y;
  int differing = 0;
  while (std::getline(la, x) && std::getline(lb, y)) {
    if (x != y) {
      ++differing;
      // getline splits on LF, so each line keeps its CR, and the comparison is unaffected.
      EXPECT_EQ(x.rfind("o=- ", 0), 0u) << x;
    }
  }
  EXPECT_EQ(differing, 1);
}

TEST(SdpBuilderTest, WriteSdpFileReplacesTheFile) {
  char pattern[] = "/tmp/vantrel-sdp-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  // mkdtemp replaces the X's in pattern in place, giving a fresh directory.
  const std::filesystem::path file = std::filesystem::path(pattern) / kMulticastSdpName;
  {
    std::ofstream old(file);
    // A longer old file checks that the rewrite leaves no tail behind.
    old << "an older and much longer text that must not survive the rewrite\n";
  }
  const std::string text = BuildMulticastSdp(WallClock{5, 0}, "239.9.9.9", 4, 6002, kStream);
  ASSERT_TRUE(WriteSdpFile(file, text));
  std::ifstream in(file, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), text);
  // A missing parent directory makes the write fail instead of creating the directory.
  EXPECT_FALSE(WriteSdpFile(std::filesystem::path(pattern) / "no-such-dir" / "x.sdp", text));
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace vantrel
