/*
 * Pins the exact text of the RTSP requests the client builds and the behaviour of the small line
 * parsers it applies to server replies. The builders are compared byte for byte, including header
 * order and line ends. The parsers are driven with accepted and rejected lines that cover case
 * rules, separators and what stays untouched on failure. The tests share no state apart from the
 * fixed URL.
 */
#include "rtp_out/rtsp_protocol.hpp"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

const std::string kUrl = "rtsp://127.0.0.1:8554/stream.sdp";

TEST(RtspProtocolTest, Requests) {
  // Content-length is the body size: "v=0\r\n" is 5 bytes, and an empty body still gets
  // "Content-length: 0".
  EXPECT_EQ(BuildAnnounceRequest(kUrl, 1, "", "v=0\r\n"),
            "ANNOUNCE rtsp://127.0.0.1:8554/stream.sdp RTSP/1.0\r\nCSeq: 1\r\nContent-Type: application/sdp\r\n"
            "Content-length: 5\r\n\r\nv=0\r\n");
  // The extra header text goes in verbatim between Content-Type and Content-length; unlike the
  // other requests, ANNOUNCE carries no User-Agent.
  EXPECT_EQ(BuildAnnounceRequest(kUrl, 2, "Authorization: X\r\n", ""),
            "ANNOUNCE rtsp://127.0.0.1:8554/stream.sdp RTSP/1.0\r\nCSeq: 2\r\nContent-Type: application/sdp\r\n"
            "Authorization: X\r\nContent-length: 0\r\n\r\n");
  // The interleaved pair is n and n+1 (0 gives 0-1, 2 gives 2-3), and the form selects
  // mode=receive or mode=record.
  EXPECT_EQ(BuildTransportLine(0, PushForm::kReceive),
            "Transport: RTP/AVP/TCP;unicast;mode=receive;interleaved=0-1\r\n");
  EXPECT_EQ(BuildTransportLine(2, PushForm::kRecord), "Transport: RTP/AVP/TCP;unicast;mode=record;interleaved=2-3\r\n");
  // SETUP targets the URL with "/trackID=1" appended and puts the transport line before the extra
  // headers and User-Agent.
  EXPECT_EQ(BuildSetupRequest(kUrl, 2, BuildTransportLine(0, PushForm::kReceive), "A: b\r\n"),
            "SETUP rtsp://127.0.0.1:8554/stream.sdp/trackID=1 RTSP/1.0\r\nCSeq: 2\r\n"
            "Transport: RTP/AVP/TCP;unicast;mode=receive;interleaved=0-1\r\nA: b\r\n"
            "User-Agent: Halvern VANTREL-PC\r\n\r\n");
  // The receive form starts with PLAY plus a Range from 0; the record form uses RECORD without a
  // Range.
  EXPECT_EQ(BuildStartRequest(PushForm::kReceive, kUrl, 3, "4711", ""),
            "PLAY rtsp://127.0.0.1:8554/stream.sdp RTSP/1.0\r\nCSeq: 3\r\nSession: 4711\r\n"
            "Range: npt=0.000-\r\nUser-Agent: Halvern VANTREL-PC\r\n\r\n");
  EXPECT_EQ(BuildStartRequest(PushForm::kRecord, kUrl, 3, "4711", "A: b\r\n"),
            "RECORD rtsp://127.0.0.1:8554/stream.sdp RTSP/1.0\r\nCSeq: 3\r\nSession: 4711\r\n"
            "A: b\r\nUser-Agent: Halvern VANTREL-PC\r\n\r\n");
  // The session id is copied as text, so a 20-digit id comes through unchanged.
  EXPECT_EQ(BuildTeardownRequest(kUrl, 5, "12345678901234567890", ""),
            "TEARDOWN rtsp://127.0.0.1:8554/stream.sdp RTSP/1.0\r\nCSeq: 5\r\nSession: 12345678901234567890\r\n"
            "User-Agent: Halvern VANTREL-PC\r\n\r\n");
}

TEST(RtspProtocolTest, OptionsRequest) {
  EXPECT_EQ(BuildOptionsRequest(kUrl, 1),
            "OPTIONS rtsp://127.0.0.1:8554/stream.sdp RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Halvern VANTREL-PC\r\n\r\n");
}

TEST(RtspProtocolTest, SplitLines) {
  using V = std::vector<std::string_view>;
  // Splitting stops at the first empty line, and line terminators are left out of the results.
  EXPECT_EQ(SplitResponseLines("RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n"), (V{"RTSP/1.0 200 OK", "CSeq: 1"}));
  // LF, a lone CR and CRLF each end a line, and nothing after the empty line is returned.
  EXPECT_EQ(SplitResponseLines("A\nB\rC\r\n\r\nD: after the end\r\n"), (V{"A", "B", "C"}));
  EXPECT_EQ(SplitResponseLines("A\r\rB\r\n\r\n"), (V{"A"})) << "CR CR is an empty line";
  // The explicit length keeps the NUL; splitting ends there, so B is dropped.
  EXPECT_EQ(SplitResponseLines(std::string_view("A\r\n\0B\r\n", 7)), (V{"A"}));
  EXPECT_EQ(SplitResponseLines(""), V{});
}

TEST(RtspProtocolTest, StatusCodes) {
  struct Case {
    const char* line;
    int code;  // -999: none
  };
  for (const Case& c :
       {Case{"RTSP/1.0 200 OK", 200}, Case{"RTSP/1.0 401 Unauthorized", 401}, Case{"RTSP/1.0  404", 404},
        Case{"HTTP/1.1 461 Unsupported transport", 461}, Case{"RTSP/1.0 OK", -999}, Case{"RTSP/1.0", -999},
        Case{"", -999}, Case{"RTSP/1.0 200x", 200}}) {
    // The code is the number after the first token, with extra spaces skipped. Any protocol name
    // is accepted and trailing non-digits are ignored ("200x" gives 200); with no digits the
    // optional is empty.
    const auto code = ParseStatusCode(c.line);
    EXPECT_EQ(code.value_or(-999), c.code) << c.line;
  }
}

TEST(RtspProtocolTest, DigestChallenge) {
  std::string realm = "-", nonce = "-";
  // The quotes are stripped, and the realm may contain spaces.
  EXPECT_TRUE(ParseDigestChallenge("WWW-Authenticate: Digest realm=\"R x\", nonce=\"N1\"", realm, nonce));
  EXPECT_EQ(realm, "R x");
  EXPECT_EQ(nonce, "N1");
  // Rejected in turn: the Basic scheme, a lowercase header name, nonce before realm, an empty
  // realm, and no space after the comma.
  for (const char* line :
       {"WWW-Authenticate: Basic realm=\"R\"", "www-authenticate: Digest realm=\"R\", nonce=\"N\"",
        "WWW-Authenticate: Digest nonce=\"N\", realm=\"R\"", "WWW-Authenticate: Digest realm=\"\", nonce=\"N\"",
        "WWW-Authenticate: Digest realm=\"R\",nonce=\"N\""}) {
    std::string r = "-", n = "-";
    EXPECT_FALSE(ParseDigestChallenge(line, r, n)) << line;
    // A failed parse leaves the realm as it was.
    EXPECT_EQ(r, "-");
  }
}

TEST(RtspProtocolTest, SessionLine) {
  struct Case {
    const char* line;
    const char* id;  // nullptr: no match
  };
  // The header name must match exactly, case included, and the space after the colon is optional.
  // The id ends at ';', and an empty id is rejected.
  for (const Case& c : {Case{"Session: 4711;timeout=60", "4711"}, Case{"Session: 4711", "4711"},
                        Case{"Session: 98765432109876543210", "98765432109876543210"}, Case{"Session:ABCdef", "ABCdef"},
                        Case{"session: 1", nullptr}, Case{"Session: ;x", nullptr}, Case{"Sessions: 1", nullptr}}) {
    std::string id;
    EXPECT_EQ(ParseSessionLine(c.line, id), c.id != nullptr) << c.line;
    if (c.id) {
      EXPECT_EQ(id, c.id);
    }
  }
}

TEST(RtspProtocolTest, TransportLine) {
  TransportInfo t;
  // The empty field between ";;" is skipped, and serverPort stays 0 when absent.
  EXPECT_TRUE(ParseTransport("Transport: RTP/AVP/TCP;unicast;;interleaved=0-1;source=10.0.0.1", t));
  EXPECT_EQ(t.channel0, 0);
  EXPECT_EQ(t.channel1, 1);
  EXPECT_EQ(t.source, "10.0.0.1");
  EXPECT_EQ(t.serverPort, 0);
  TransportInfo u;
  // The name matches in any case, server_port yields the first port of its range, and without
  // interleaved channel0 stays 255.
  EXPECT_TRUE(ParseTransport("transport: RTP/AVP;unicast;client_port=5000-5001;server_port=6970-6971", u));
  EXPECT_EQ(u.serverPort, 6970);
  EXPECT_EQ(u.channel0, 255);
  TransportInfo v;
  // A line with neither interleaved nor server_port is rejected, as is a different header.
  EXPECT_FALSE(ParseTransport("Transport: RTP/AVP;unicast;mode=record", v));
  EXPECT_FALSE(ParseTransport("Session: 1", v));
}

TEST(RtspProtocolTest, RtpInfoLine) {
  RtpInfo info;
  // 4000000000 is above the signed 32-bit maximum, so rtpTime must be read as unsigned.
  EXPECT_TRUE(ParseRtpInfo("RTP-Info: url=trackID=1;seq=17;rtptime=4000000000", info));
  EXPECT_EQ(info.trackId, 1u);
  EXPECT_EQ(info.seq, 17);
  EXPECT_EQ(info.rtpTime, 4000000000u);
  RtpInfo other;
  // With a full URL after url=, the call still succeeds but trackId stays 0.
  EXPECT_TRUE(ParseRtpInfo("rtp-info: url=rtsp://h/s/trackID=1", other)) << "accepted on the prefix alone";
  EXPECT_EQ(other.trackId, 0u);
  EXPECT_FALSE(ParseRtpInfo("Range: npt=0-", other));
}

TEST(RtspProtocolTest, PublicList) {
  struct Case {
    std::string_view list, method;
    bool offered;
  };
  // Tokens are split on commas, trimmed of spaces and matched in any case, but only as whole
  // tokens, so "RECORDING" and "RE CORD" do not offer RECORD; an empty list offers nothing.
  const Case cases[] = {
      {" ANNOUNCE, PAUSE, SETUP, TEARDOWN, RECORD", "RECORD", true},  // FFmpeg's listen mode
      {"OPTIONS,DESCRIBE,ANNOUNCE,record", "RECORD", true},
      {"DESCRIBE, SETUP, PLAY, RECORDING", "RECORD", false},
      {"DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE", "RECORD", false},
      {"", "RECORD", false},
      {"RECORD", "RECORD", true},
      {"PLAY, RE CORD", "RECORD", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PublicOffers(c.list, c.method), c.offered) << c.list;
}

}  // namespace
}  // namespace vantrel
