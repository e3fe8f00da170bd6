/*
 * Drives the RTSP push client of RtpSession against an RtspTestServer whose handler maps each
 * received request to the raw text it sends back. A session connects, may ask for OPTIONS, then
 * sends ANNOUNCE, SETUP, and PLAY or RECORD in that order, each with the next CSeq. It then pushes
 * media as interleaved TCP frames through WriteFrame, sends reports on Tick, sends a TEARDOWN on
 * Close when a session exists, and lets go of everything on Release. The server records every
 * request and frame, so the tests compare what went on the wire as well as each step's result,
 * lastError and FailureDetail.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/event.hpp"
#include "rtp_out/rtp_session.hpp"
#include "rtp_out/rtsp_auth.hpp"
#include "rtp_out/rtsp_test_server.hpp"
#include "rtp_out/udp_probe.hpp"

namespace vantrel {
namespace {

using testing::Answer;
using testing::RtspRequest;
using testing::RtspTestServer;
using testing::U16At;
using testing::U32At;
using Clock = std::chrono::steady_clock;

constexpr const char* kConfig = "1210";

// A server that accepts everything; SETUP answers with `sessionLine`.
std::string Accepting(const RtspRequest& r, const std::string& sessionLine = "Session: 4711;timeout=60\r\n") {
  if (r.method == "SETUP")
    return Answer(r, "200 OK", sessionLine + "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
  if (r.method == "TEARDOWN") return RtspTestServer::kSilent;
  return Answer(r, "200 OK");
}

bool ConnectTo(RtpSession& s, const RtspTestServer& server, const std::string& host = "127.0.0.1") {
  // The bit rate argument is 32000 * 32 / 8 = 128000. The loop spins for up to 5 s until the
  // connection reports itself established.
  const int r = s.Connect(host, server.port(), "stream.sdp", 32000 * 32 / 8, true);
  if (r == -1) return false;
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < end) {
    if (s.IsConnected()) return true;
  }
  return false;
}

int AnnounceTone(RtpSession& s, const std::string& user = "", const std::string& password = "") {
  // A 44.1 kHz stereo tone at 32000 bit/s with config 1210, which must show up as config=1210 in
  // the SDP.
  return s.Announce(user, password, "Vantrel Test", "A tone", 44100, 2, 32000, kConfig);
}

class RtspClientTest : public ::testing::Test {
 protected:
  // Each test's sessions share this stop signal; the stop test makes its own so setting it touches
  // no other session.
  StopSignal stop;
};

TEST_F(RtspClientTest, PlainServerGetsNoAuthorizationAndThePushFlows) {
  RtspTestServer server([](const RtspRequest& r) { return Accepting(r); });
  GenericRtpSession s(stop);
  ASSERT_TRUE(ConnectTo(s, server));
  ASSERT_EQ(AnnounceTone(s), 0) << s.lastError();
  ASSERT_EQ(s.Setup(), 0) << s.lastError();
  ASSERT_EQ(s.Play(), 0) << s.lastError();
  EXPECT_EQ(s.setupResult().sessionId, "4711");
  EXPECT_EQ(s.setupResult().transport.channel0, 0);
  EXPECT_EQ(s.requestUrl(), server.Url());

  s.SetSamplesPerBuffer(1024);
  const std::uint8_t unit[371] = {0x21, 0x42};
  // Each write returns the 4-byte interleaved header plus the RTP packet: 4 + 12 + 4 + 371 = 391,
  // and for 10 bytes 4 + 12 + 4 + 10 = 30.
  EXPECT_EQ(s.WriteFrame(unit, sizeof unit), IoResult::Done(4 + 387));
  EXPECT_EQ(s.WriteFrame(unit, 10), IoResult::Done(4 + 26));
  // The title is held until the next Tick, which sends it with the sender report.
  s.SendTitle(std::string(150, 'T'));
  s.Tick();
  // Waits for 1 frame on channel 1 (RTCP) and 2 frames on channel 0 (RTP), each for up to 3 s.
  ASSERT_TRUE(server.WaitForFrames(1, 1, 3000));
  ASSERT_TRUE(server.WaitForFrames(0, 2, 3000));

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  const char* methods[] = {"ANNOUNCE", "SETUP", "PLAY"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, methods[i]);
    EXPECT_EQ(requests[i].cseq, static_cast<int>(i) + 1);
    // The server never challenged, so no request carries credentials.
    EXPECT_EQ(requests[i].Header("Authorization"), "") << requests[i].head;
  }
  EXPECT_EQ(requests[0].Header("Content-Type"), "application/sdp");
  EXPECT_EQ(requests[0].body, s.description());
  EXPECT_NE(requests[0].body.find("\r\nc=IN IP4 127.0.0.1\r\n"), std::string::npos);
  EXPECT_NE(requests[0].body.find("config=1210\r\n"), std::string::npos);
  // SETUP goes to the announced URL with /trackID=1 appended.
  EXPECT_EQ(requests[1].head.substr(0, requests[1].head.find("\r\n")), "SETUP " + server.Url() + "/trackID=1 RTSP/1.0");
  // The default push form asks for mode=receive, on the channels 0 and 1.
  EXPECT_EQ(requests[1].Header("Transport"), "RTP/AVP/TCP;unicast;mode=receive;interleaved=0-1");
  EXPECT_EQ(requests[2].Header("Session"), "4711");
  EXPECT_EQ(requests[2].Header("Range"), "npt=0.000-");

  const auto frames = server.Frames();
  std::vector<std::string> rtp, rtcp;
  for (const auto& f : frames) (f.channel == 0 ? rtp : rtcp).push_back(f.data);
  ASSERT_EQ(rtp.size(), 2u);
  EXPECT_EQ(rtp[0].size(), 387u);
  EXPECT_EQ(U16At(rtp[0], 2), 1);
  EXPECT_EQ(U32At(rtp[0], 4), s.stream().initialTimestamp());
  EXPECT_EQ(U32At(rtp[0], 8), s.stream().ssrc());
  EXPECT_EQ(U32At(rtp[0], 12), 0x00100B98u);
  EXPECT_EQ(U16At(rtp[1], 2), 2);
  EXPECT_EQ(U32At(rtp[1], 4), s.stream().initialTimestamp() + 1024);
  ASSERT_EQ(rtcp.size(), 1u);
  // Sender report and source description share one RTCP frame: 28 + 112 bytes, with the
  // 150-character title cut to 100.
  ASSERT_EQ(rtcp[0].size(), 28u + 112u) << "report plus source description in one frame";
  EXPECT_EQ(U32At(rtcp[0], 0), 0x80C80006u);
  EXPECT_EQ(U32At(rtcp[0], 20), 2u) << "packet count";
  // The octet count sums payload bytes only: 371 + 10 = 381.
  EXPECT_EQ(U32At(rtcp[0], 24), 381u) << "octet count: payload bytes";
  // Offset 28 is where the source description begins. Length 27 = (100 + 10) >> 2, and the title
  // starts 10 bytes in, at 38.
  EXPECT_EQ(U32At(rtcp[0], 28), 0x81CA001Bu);
  EXPECT_EQ(rtcp[0].substr(38, 100), std::string(100, 'T'));

  // The second report is 28 bytes alone, so a title goes out once per SendTitle.
  s.Tick();  // the title went out once
  ASSERT_TRUE(server.WaitForFrames(1, 2, 3000));
  EXPECT_EQ(server.Frames().back().data.size(), 28u);

  s.Close();
  // Close sends a TEARDOWN as the fourth request with the same session. The server keeps silent,
  // so the count is all the test waits for.
  ASSERT_TRUE(server.WaitForRequests(4, 3000));
  const auto teardown = server.Requests().back();
  EXPECT_EQ(teardown.method, "TEARDOWN");
  EXPECT_EQ(teardown.cseq, 4);
  EXPECT_EQ(teardown.Header("Session"), "4711");
  s.Release();
}

TEST_F(RtspClientTest, LatmVariantSendsTheElementUnchangedAndNoSourceDescription) {
  RtspTestServer server([](const RtspRequest& r) { return Accepting(r); });
  LatmRtpSession s(stop);
  ASSERT_TRUE(ConnectTo(s, server));
  ASSERT_EQ(s.Announce("", "", "N", "D", 48000, 1, 64000, "400024203FC0"), 0);
  ASSERT_EQ(s.Setup(), 0);
  ASSERT_EQ(s.Play(), 0);
  const std::uint8_t element[5] = {0x03, 0xAA, 0xBB, 0xCC, 0xDD};
  // A LATM packet is 12 header bytes plus the element unchanged, with no AU header: 4 + 12 + 5 =
  // 21.
  EXPECT_EQ(s.WriteFrame(element, 5), IoResult::Done(4 + 17));
  s.SendTitle("ignored by LATM");
  s.Tick();
  ASSERT_TRUE(server.WaitForFrames(1, 1, 3000));
  const auto frames = server.Frames();
  EXPECT_EQ(frames[0].data.substr(12), std::string("\x03\xAA\xBB\xCC\xDD", 5));
  // SendTitle has no effect here, so the report frame is the plain 28 bytes.
  EXPECT_EQ(frames[1].data.size(), 28u);
  EXPECT_NE(server.Requests()[0].body.find("a=fmtp:96 cpresent=0;config=400024203FC0\r\n"), std::string::npos);
  s.Release();
}

TEST_F(RtspClientTest, DigestChallengeIsAnsweredAndKept) {
  const std::string realm = "Pushers", nonce = "a1b2c3";
  // Answers 401 with a Digest challenge to any request without Authorization, and accepts the
  // rest.
  RtspTestServer server([&](const RtspRequest& r) {
    if (r.Header("Authorization").empty())
      return Answer(r, "401 Unauthorized",
                    "WWW-Authenticate: Digest realm=\"" + realm + "\", nonce=\"" + nonce + "\"\r\n");
    return Accepting(r);
  });
  GenericRtpSession s(stop);
  ASSERT_TRUE(ConnectTo(s, server));
  ASSERT_EQ(AnnounceTone(s, "ann", "secret"), 0) << s.lastError();
  ASSERT_EQ(s.Setup(), 0) << s.lastError();
  ASSERT_EQ(s.Play(), 0) << s.lastError();
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].Header("Authorization"), "");
  const char* methods[] = {"ANNOUNCE", "ANNOUNCE", "SETUP", "PLAY"};
  // The first ANNOUNCE goes out bare and the retry carries CSeq 2. From then on every request
  // answers the kept challenge, with its own method in the hash and the base URL as uri.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(requests[i].method, methods[i]);
    EXPECT_EQ(requests[i].cseq, static_cast<int>(i) + 1);
    const std::string expected =
        "Digest username=\"ann\", realm=\"Pushers\", nonce=\"a1b2c3\", uri=\"" + server.Url() + "\", response=\"" +
        DigestResponse("ann:Pushers:secret", std::string(methods[i]) + ":" + server.Url(), nonce) + "\"";
    EXPECT_EQ(requests[i].Header("Authorization"), expected) << methods[i];
  }
  s.Release();
}

TEST_F(RtspClientTest, AnnounceOutcomes) {
  struct Case {
    std::string name;
    std::string answer;  // to every ANNOUNCE
    int result;
    std::string lastError;
  };
  const std::vector<Case> cases = {
      {"Basic challenge", "401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"", -1,
       "ERROR: Unable to handle ANNOUCE response\n"},
      {"404 counts as success", "404 Not Found", 0, ""},
      {"no status code", "garbage", -1, "no response code"},
      {"closed without an answer", RtspTestServer::kClose, -1, "ERROR: nonce or realm is empty.\n"},
      {"challenge without nonce", "401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"x\", nonce=\"\"", -1,
       "ERROR: Unable to handle ANNOUCE response\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server per case. An answer starting with '<' is handed back unchanged instead of
    // through Answer. Otherwise the first line is the status and the rest becomes extra header
    // lines.
    RtspTestServer server([&](const RtspRequest& r) {
      if (r.method == "ANNOUNCE") {
        if (c.answer == "garbage") return std::string("garbage\r\n\r\n");
        // RtspTestServer::kClose takes this path.
        if (c.answer.front() == '<') return c.answer;
        return Answer(
            r, c.answer.substr(0, c.answer.find("\r\n")),
            c.answer.find("\r\n") == std::string::npos ? "" : c.answer.substr(c.answer.find("\r\n") + 2) + "\r\n");
      }
      return Accepting(r);
    });
    GenericRtpSession s(stop);
    ASSERT_TRUE(ConnectTo(s, server));
    // Credentials are set in every case, so a 401 is answered when possible; a 404 still counts as
    // a successful ANNOUNCE.
    EXPECT_EQ(AnnounceTone(s, "ann", "pw"), c.result);
    if (c.result != 0) {
      EXPECT_EQ(s.lastError(), c.lastError);
    } else {
      // SETUP decides after a 404.
      EXPECT_EQ(s.Setup(), 0);
    }
    s.Release();
  }
}

TEST_F(RtspClientTest, RefusedChallengeAnsweredTwiceFails) {
  // The server refuses every request, including the one that answers its challenge.
  RtspTestServer server([](const RtspRequest& r) {
    return Answer(r, "401 Unauthorized", "WWW-Authenticate: Digest realm=\"R\", nonce=\"N\"\r\n");
  });
  GenericRtpSession s(stop);
  ASSERT_TRUE(ConnectTo(s, server));
  EXPECT_EQ(AnnounceTone(s, "ann", "wrong"), -1);
  // After the answered challenge is refused again, the client gives up: two ANNOUNCEs and no
  // third.
  EXPECT_EQ(server.Requests().size(), 2u);
  s.Release();
}

TEST_F(RtspClientTest, SetupAndPlayOutcomes) {
  struct Case {
    std::string name;
    std::string setup;  // answer to SETUP ("" = accept)
    std::string play;   // answer to PLAY ("" = accept)
    bool setupOk, playOk, refused;
    std::string lastError;
  };
  const std::vector<Case> cases = {
      {"SETUP 461", "461 Unsupported Transport", "", false, false, true, "ERROR: cannot handle SETUP response\n"},
      {"SETUP without Session", "200 OK", "", false, false, false, "ERROR: Session ID not found in SETUP response\n"},
      {"SETUP connection reset", RtspTestServer::kReset, "", false, false, true, "ERROR: Fail to read $\n"},
      {"PLAY 405", "", "405 Method Not Allowed", true, false, true, "ERROR: cannot handle PLAY response\n"},
      {"PLAY connection reset", "", RtspTestServer::kReset, true, false, true,
       "ERROR: Fail to read PlayMediaSubsession response\n"},
      {"PLAY connection closed", "", RtspTestServer::kClose, true, false, true,
       "ERROR: Fail to read PlayMediaSubsession response\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtspTestServer server([&](const RtspRequest& r) {
      // Picks the scripted answer for SETUP or PLAY; an empty one means accept.
      const std::string& scripted = r.method == "SETUP" ? c.setup : r.method == "PLAY" ? c.play : std::string();
      if (scripted.empty()) return Accepting(r);
      if (scripted.front() == '<') return scripted;
      return Answer(r, scripted);
    });
    GenericRtpSession s(stop);
    ASSERT_TRUE(ConnectTo(s, server));
    ASSERT_EQ(AnnounceTone(s), 0);
    const int setup = s.Setup();
    EXPECT_EQ(setup == 0, c.setupOk);
    if (setup == 0) {
      EXPECT_EQ(s.Play() == 0, c.playOk);
    }
    // StartRefused is true when the server refused or broke the connection, and false for a 200 OK
    // without a Session header.
    EXPECT_EQ(s.StartRefused(), c.refused);
    EXPECT_EQ(s.lastError(), c.lastError);
    // None of these outcomes leaves the session playing.
    EXPECT_FALSE(s.playing());
    s.Release();
  }
}

TEST_F(RtspClientTest, RecordFormUsesModeRecordAndRecord) {
  RtspTestServer server([](const RtspRequest& r) { return Accepting(r, "Session: 98765432109876543210\r\n"); });
  GenericRtpSession s(stop);
  // In the record form, SETUP asks for mode=record and the third request becomes RECORD without a
  // Range header.
  s.SetPushForm(PushForm::kRecord);
  ASSERT_TRUE(ConnectTo(s, server));
  ASSERT_EQ(AnnounceTone(s), 0);
  ASSERT_EQ(s.Setup(), 0);
  ASSERT_EQ(s.Play(), 0);
  const auto requests = server.Requests();
  EXPECT_EQ(requests[1].Header("Transport"), "RTP/AVP/TCP;unicast;mode=record;interleaved=0-1");
  EXPECT_EQ(requests[2].method, "RECORD");
  EXPECT_EQ(requests[2].Header("Range"), "");
  // The 20-digit session id is too large for a 64-bit integer, so it must be carried as text.
  EXPECT_EQ(requests[2].Header("Session"), "98765432109876543210") << "long session ids stay text";
  s.Release();
}

TEST_F(RtspClientTest, InterleavedPacketBeforeAResponse) {
  RtspTestServer server([](const RtspRequest& r) {
    if (r.method == "PLAY") {
      // A receiver report on channel 1 arrives before the answer.
      const std::string rr = std::string("$\x01\x00\x08\x80\xC9\x00\x01\x01\x02\x03\x04", 12);
      return rr + Answer(r, "200 OK", "RTP-Info: url=trackID=1;seq=9;rtptime=77\r\n");
    }
    return Accepting(r);
  });
  GenericRtpSession s(stop);
  ASSERT_TRUE(ConnectTo(s, server));
  ASSERT_EQ(AnnounceTone(s), 0);
  ASSERT_EQ(s.Setup(), 0);
  ASSERT_EQ(s.Play(), 0) << s.lastError();
  // The client skipped the frame and read seq and rtptime from the RTP-Info of the answer behind
  // it.
  EXPECT_EQ(s.setupResult().rtpInfo.seq, 9);
  EXPECT_EQ(s.setupResult().rtpInfo.rtpTime, 77u);
  s.Release();
}

// How far an answer got before the connection closed decides the text; the
// rest of the connection is never misread.
TEST_F(RtspClientTest, AnswerCutShort) {
  struct Case {
    std::string name, answer;  // to SETUP, then the connection closes
    std::string lastError, detail;
  };
  // A whole 8-byte frame on channel 1; with nothing after it, it counts the same as no answer at
  // all.
  const std::string rr = std::string("$\x01\x00\x08", 4) + std::string(8, '\x81');
  const std::vector<Case> cases = {
      {"nothing", "", "ERROR: Fail to read $\n", "the server closed the connection without an answer to SETUP"},
      {"after a whole frame", rr, "ERROR: Fail to read $\n",
       "the server closed the connection without an answer to SETUP"},
      {"channel missing", "$", "ERROR: Fail to read interleaved packet streamChannelId\n",
       "the server closed the connection without an answer to SETUP"},
      {"size missing", std::string("$\x01\x00", 3), "ERROR: Fail to read interleaved packet size\n",
       "the server closed the connection without an answer to SETUP"},
      {"frame cut", std::string("$\x01\x00\x08\x81", 5), "ERROR: Fail to read interleaved packet\n",
       "the server closed the connection without an answer to SETUP"},
      {"head cut", "RTSP/1.0 200 OK\r\nCSeq", "RTSP response was truncated\n",
       "the server closed the connection during its answer to SETUP"},
      {"content cut", "RTSP/1.0 200 OK\r\nSession: 1\r\nContent-Length: 10\r\n\r\nabc", "RTSP response was truncated\n",
       "the server closed the connection during its answer to SETUP"},
      {"no status line", "garbage\r\n\r\n", "no response code", "unreadable answer to SETUP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtspTestServer server([&](const RtspRequest& r) {
      // kThenClose makes the server close the connection after sending the partial answer.
      if (r.method == "SETUP") return c.answer + RtspTestServer::kThenClose;
      return Accepting(r);
    });
    GenericRtpSession s(stop);
    ASSERT_TRUE(ConnectTo(s, server));
    ASSERT_EQ(AnnounceTone(s), 0);
    EXPECT_EQ(s.Setup(), -1);
    EXPECT_EQ(s.lastError(), c.lastError);
    // Only the start of FailureDetail is fixed; the text may go on after it.
    EXPECT_EQ(s.FailureDetail().substr(0, c.detail.size()), c.detail) << s.FailureDetail();
    s.Release();
  }
}

// The head limit: a head that ends within 9999 bytes is read, a longer one
// fails the step without a text of its own.
TEST_F(RtspClientTest, ResponseHeadLimit) {
  for (const std::size_t filler : {9900u, 10100u}) {
    SCOPED_TRACE(filler);
    RtspTestServer server([&](const RtspRequest& r) {
      if (r.method == "SETUP")
        return Answer(r, "200 OK", "Session: 7\r\nX-Filler: " + std::string(filler - 50, 'x') + "\r\n");
      return Accepting(r);
    });
    GenericRtpSession s(stop);
    ASSERT_TRUE(ConnectTo(s, server));
    ASSERT_EQ(AnnounceTone(s), 0);
    const bool fits = filler < 9999;
    EXPECT_EQ(s.Setup(), fits ? 0 : -1);
    if (!fits) {
      // Going over the limit sets no lastError of its own; FailureDetail still names the limit.
      EXPECT_EQ(s.lastError(), "");
      EXPECT_NE(s.FailureDetail().find("longer than 9999 bytes"), std::string::npos) << s.FailureDetail();
    }
    s.Release();
  }
}

// OPTIONS says which push form the server takes; answers with content and
// frames around them leave the next answer where it belongs.
TEST_F(RtspClientTest, OptionsAnswerChoosesThePushForm) {
  struct Case {
    // The list decides the form: RECORD in Public offers the record form, a list without it offers
    // the receive form, no Public header offers none, and a non-2xx answer offers none even with
    // RECORD listed.
    std::string name, answer;  // to OPTIONS ("<status>\r\n<headers>")
    std::optional<PushForm> offered;
  };
  const std::string body = "v=0\r\ns=not for us\r\n";
  const std::vector<Case> cases = {
      {"FFmpeg listen mode", "200 OK\r\nPublic: ANNOUNCE, PAUSE, SETUP, TEARDOWN, RECORD\r\n", PushForm::kRecord},
      {"no RECORD", "200 OK\r\nPublic: DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE, OPTIONS, ANNOUNCE\r\n",
       PushForm::kReceive},
      {"lower-case header", "200 OK\r\npublic: options,announce,record\r\n", PushForm::kRecord},
      {"no list", "200 OK\r\n", std::nullopt},
      {"not implemented, with content",
       "501 Not Implemented\r\nPublic: RECORD\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtspTestServer server([&](const RtspRequest& r) {
      if (r.method == "OPTIONS") {
        const auto split = c.answer.find("\r\n");
        // Splits the scripted text into the status and the header lines for Answer; a case that
        // names Content-Length gets the body appended.
        std::string a = Answer(r, c.answer.substr(0, split), c.answer.substr(split + 2));
        if (c.answer.find("Content-Length") != std::string::npos) a += body;
        // A report from the server between the answers.
        return a + std::string("$\x01\x00\x04\x80\xC9\x00\x00", 8);
      }
      return Accepting(r);
    });
    GenericRtpSession s(stop);
    ASSERT_TRUE(ConnectTo(s, server));
    ASSERT_EQ(s.Options(), 0) << s.lastError();
    EXPECT_EQ(s.OfferedPushForm(), c.offered);
    ASSERT_EQ(AnnounceTone(s), 0) << s.lastError();
    ASSERT_EQ(s.Setup(), 0) << s.lastError();
    EXPECT_EQ(s.setupResult().sessionId, "4711");
    const auto requests = server.Requests();
    // OPTIONS, ANNOUNCE and SETUP; the Accepting SETUP answer still gives session 4711.
    ASSERT_EQ(requests.size(), 3u);
    // OPTIONS goes to the stream URL with CSeq 1 and the client's fixed User-Agent line, and
    // nothing else.
    EXPECT_EQ(requests[0].head,
              "OPTIONS " + server.Url() + " RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: Halvern VANTREL-PC\r\n\r\n");
    // ANNOUNCE follows with CSeq 2.
    EXPECT_EQ(requests[1].cseq, 2);
    s.Release();
  }
}

// What the operator is told when a step fails.
TEST_F(RtspClientTest, FailureDetails) {
  const std::string challenge = "WWW-Authenticate: Digest realm=\"R\", nonce=\"N\"\r\n";
  struct Case {
    std::string name;
    std::string user;
    std::string answer;  // to the failing step: "ANNOUNCE ..." or "SETUP ..."
    std::string detail;
  };
  // Each case fails at one step, and FailureDetail must read exactly as given.
  const std::vector<Case> cases = {
      {"wrong password", "ann", "ANNOUNCE 401", "refused: wrong user name or password"},
      {"no credentials set", "", "ANNOUNCE 401",
       "refused: the server wants a user name and password (\"RTSP/1.0 401 Unauthorized\")"},
      {"Basic only", "ann", "ANNOUNCE basic", "refused: \"RTSP/1.0 401 Unauthorized\" without a Digest challenge"},
      {"SETUP refused", "", "SETUP 461", "refused: \"RTSP/1.0 461 Unsupported Transport\""},
      {"no answer", "", "SETUP silent", "no complete answer to SETUP within 1 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtspTestServer server([&](const RtspRequest& r) {
      if (c.answer == "ANNOUNCE 401" && r.method == "ANNOUNCE") return Answer(r, "401 Unauthorized", challenge);
      if (c.answer == "ANNOUNCE basic" && r.method == "ANNOUNCE")
        return Answer(r, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"R\"\r\n");
      if (c.answer == "SETUP 461" && r.method == "SETUP") return Answer(r, "461 Unsupported Transport");
      if (c.answer == "SETUP silent" && r.method == "SETUP") return std::string(RtspTestServer::kSilent);
      return Accepting(r);
    });
    GenericRtpSession s(stop);
    // The second value bounds the wait for an answer; the silent SETUP case reports it as 1 s.
    s.SetTimeouts({15000, 1000});
    ASSERT_TRUE(ConnectTo(s, server));
    // The password "wrong" is set only when a user name is, so an empty user means no credentials
    // at all.
    int r = AnnounceTone(s, c.user, c.user.empty() ? "" : "wrong");
    if (r == 0) r = s.Setup();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(s.FailureDetail(), c.detail);
    s.Release();
  }
}

TEST_F(RtspClientTest, ResponseWithoutEndWithin9999BytesFailsTheStep) {
  RtspTestServer server([](const RtspRequest& r) {
    // A head that never ends within 9999 bytes makes SETUP fail.
    if (r.method == "SETUP") return "RTSP/1.0 200 OK\r\nX-Filler: " + std::string(10000, 'x');
    return Accepting(r);
  });
  GenericRtpSession s(stop);
  ASSERT_TRUE(ConnectTo(s, server));
  ASSERT_EQ(AnnounceTone(s), 0);
  EXPECT_EQ(s.Setup(), -1);
  s.Release();
}

TEST_F(RtspClientTest, PlayAndTeardownNeedASession) {
  GenericRtpSession s(stop);
  // Without a connect and SETUP there is no session id, so PLAY fails and TEARDOWN is refused,
  // both with the same error text.
  EXPECT_EQ(s.Play(), -1);
  EXPECT_EQ(s.lastError(), "Error: session is not yet created\n");
  EXPECT_FALSE(s.Teardown());
  EXPECT_EQ(s.lastError(), "Error: session is not yet created\n");
  s.Close();  // not playing: nothing to send, no crash
  s.Release();
}

// An IPv6 server is reached as any other: the request URL carries the
// address in brackets and the description names it as an IPv6 one.
TEST_F(RtspClientTest, PushesToAnIpv6Server) {
  RtspTestServer server([](const RtspRequest& r) { return Accepting(r); }, AF_INET6);
  // A port of 0 means the test server could not listen on the IPv6 loopback.
  if (server.port() == 0) GTEST_SKIP() << "no IPv6 loopback here";
  GenericRtpSession s(stop);
  ASSERT_TRUE(ConnectTo(s, server, "::1"));
  ASSERT_EQ(AnnounceTone(s), 0) << s.lastError();
  ASSERT_EQ(s.Setup(), 0) << s.lastError();
  ASSERT_EQ(s.Play(), 0) << s.lastError();
  EXPECT_EQ(s.requestUrl(), server.Url());
  // serverAddress gives the bare address, without brackets.
  EXPECT_EQ(s.serverAddress(), "::1");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].head.rfind("ANNOUNCE " + server.Url() + " RTSP/1.0\r\n", 0), 0u) << requests[0].head;
  EXPECT_NE(requests[0].body.find("\r\nc=IN IP6 ::1\r\n"), std::string::npos) << requests[0].body;
  s.SetSamplesPerBuffer(1024);
  const std::uint8_t unit[10] = {0x21, 0x42};
  // 4 + 12 + 4 + 10 = 30, as over IPv4.
  EXPECT_EQ(s.WriteFrame(unit, sizeof unit), IoResult::Done(4 + 26));
  EXPECT_TRUE(server.WaitForFrames(0, 1, 3000));
  s.Close();
  s.Release();
}

TEST_F(RtspClientTest, ConnectFailures) {
  GenericRtpSession s(stop);
  // The host name cannot resolve, since its first label is longer than a DNS label may be and it
  // ends in .invalid, so Connect returns -1.
  EXPECT_EQ(s.Connect("no-such-host-whose-first-label-is-longer-than-dns-allows-so-no-query.invalid", 554, "stream.sdp",
                      16000, true),
            -1);
  // The probe server is created and destroyed at once, which leaves its port with no listener.
  const std::uint16_t closed = [] {
    RtspTestServer probe([](const RtspRequest&) { return std::string(); });
    return static_cast<std::uint16_t>(probe.port());
  }();
  const int r = s.Connect("127.0.0.1", closed, "stream.sdp", 16000, true);
  // Connect may fail at once or return 10035; either way the connection must not count as
  // connected 100 ms later.
  EXPECT_TRUE(r == -1 || r == 10035);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(s.IsConnected()) << "a refused connection is not connected";
  s.Release();
}

// A stop request ends a read that waits for an answer at once, and Close then
// sends no TEARDOWN.
TEST_F(RtspClientTest, StopEndsAPendingStep) {
  for (const char* step : {"ANNOUNCE", "SETUP", "PLAY"}) {
    SCOPED_TRACE(step);
    RtspTestServer server([&](const RtspRequest& r) {
      // The server never answers the chosen step, so only the stop can end the wait.
      if (r.method == step) return std::string(RtspTestServer::kSilent);
      return Accepting(r);
    });
    StopSignal sessionStop;
    GenericRtpSession s(sessionStop);
    ASSERT_TRUE(ConnectTo(s, server));
    // Sets the session's own stop signal after 300 ms, while the step is still waiting.
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      sessionStop.Set();
    });
    const auto start = Clock::now();
    int r = AnnounceTone(s);
    if (r == 0) r = s.Setup();
    if (r == 0) r = s.Play();
    const auto took = Clock::now() - start;
    stopper.join();
    EXPECT_EQ(r, -1);
    // The step must return -1 within 3 s of starting and set the session's aborted event.
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_TRUE(s.AbortedEvent().Wait(0));
    EXPECT_TRUE(sessionStop.IsSet()) << "the stop stays for the session's own waits";
    // After a stop, Close sends no TEARDOWN; the 100 ms pause gives one time to arrive before the
    // check.
    s.Close();
    s.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto& q : server.Requests()) EXPECT_NE(q.method, "TEARDOWN");
  }
}

// A server that sends more than the socket buffers hold (receiver reports
// over a long run) is not left blocked: each report reads what came.
TEST_F(RtspClientTest, ReportsDrainWhatTheServerSends) {
  const std::string flood = [] {
    // Each frame is '$', channel 1, length 0xFFFC = 65532, then 65532 bytes: 65536 bytes in all,
    // times 256 = 16 MiB.
    std::string rr = std::string("$\x01\xFF\xFC", 4) + std::string(65532, '\x81');
    std::string all;
    for (int i = 0; i < 256; ++i) all += rr;  // 16 MiB
    return all;
  }();
  RtspTestServer server([&](const RtspRequest& r) {
    if (r.method == "PLAY") return Answer(r, "200 OK") + flood;
    return Accepting(r);
  });
  GenericRtpSession s(stop);
  ASSERT_TRUE(ConnectTo(s, server));
  ASSERT_EQ(AnnounceTone(s), 0);
  ASSERT_EQ(s.Setup(), 0);
  ASSERT_EQ(s.Play(), 0);
  // The server's thread is stuck in its send until the flood is read; only
  // then does it count the reports that arrived meanwhile.
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end && !server.WaitFor([&] { return server.FrameCountLocked(1) >= 1; }, 50)) s.Tick();
  EXPECT_GE(server.Frames().size(), 1u);
  s.Release();
}

TEST_F(RtspClientTest, ReleaseInterruptsAndReportsIgnoreABrokenLink) {
  RtspTestServer server([](const RtspRequest& r) { return Accepting(r); });
  GenericRtpSession s(stop);
  ASSERT_TRUE(ConnectTo(s, server));
  ASSERT_EQ(AnnounceTone(s), 0);
  ASSERT_EQ(s.Setup(), 0);
  ASSERT_EQ(s.Play(), 0);
  // The server drops the connection after PLAY; the 200 ms pause lets the reset reach the client.
  server.DropConnection();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::uint8_t unit[100] = {};
  int r = 0;
  // The first writes after the drop may still be accepted locally, so up to 20 writes are tried
  // until one fails.
  for (int i = 0; i < 20 && r != -1; ++i) r = s.WriteFrame(unit, sizeof unit).failed() ? -1 : 0;
  EXPECT_EQ(r, -1) << "a reset connection fails the write";
  // Tick sends its report over the broken link, and that failure must not stop or crash the
  // session.
  s.Tick();  // ignored failure, no crash
  const auto start = Clock::now();
  s.Release();
  // Release must return within 2 s even with the link broken.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace vantrel
