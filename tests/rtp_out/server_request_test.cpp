/*
 * Tests HandleRequest, the RTSP request handler, by giving it whole request texts and comparing
 * the exact response bytes, with the Date line masked so the clock cannot change a result. The
 * fixture builds one ServerState, the ListenerTable it points to, one ConnectionContext and one
 * ConnectionKey, and Ask passes them to every call. Whatever one request leaves in the context,
 * such as the session id, the nonce or the client ports, is therefore seen by the next, unless a
 * test passes a context of its own to stand for another connection. Later tests check the listener
 * records that SETUP and PLAY leave in the table, Digest and Basic authentication, and the free
 * functions DateLine and ParseTransportChoice.
 */
#include "rtp_out/server_request.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/text_codec.hpp"
#include "rtp_out/rtsp_auth.hpp"

namespace vantrel {
namespace {

// Puts "<D>" where a well-formed Date line stands, so responses compare byte
// for byte apart from the clock.
std::string MaskDate(const std::string& text) {
  // The regex is static, so it is compiled once. It matches only a Date line with English day and
  // month names, two-digit fields and a closing CRLF, so a date in any other shape stays in the
  // text and makes the comparison fail.
  static const std::regex kDate(
      "Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-3][0-9] "
      "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] GMT\r\n");
  // The CRLF is replaced along with the rest of the line, which is why the expected texts put
  // "<D>" directly before the next header, as in "<D>Content-Base: ...".
  return std::regex_replace(text, kDate, "<D>");
}

// The same method list is expected in the Public header of OPTIONS and in the Allow header of the
// 400 and 405 answers.
const std::string kAllow = "OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE";
// Copies each record out through ForEach so tests can index them; the vector is a snapshot and
// does not follow later changes to the table.
std::vector<ListenerRecord> Records(ListenerTable& table) {
  std::vector<ListenerRecord> out;
  table.ForEach([&](const ListenerRecord& r) { out.push_back(r); });
  return out;
}

// DESCRIBE is expected to return this text unchanged after the headers, with Content-Length set to
// its size.
const std::string kSdp = "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=Name\r\n";

class HandleRequestTest : public ::testing::Test {
 protected:
  // Track 1's server_port pair is taken from the first two serverPorts and track 2's from the last
  // two, giving 6000-6003 and 6004-6005. The ssrc is printed as "ABCDEF", upper-case hex without
  // the leading zeros. A connectionCount of 1 is under the limit that the ninth-connection test
  // finds.
  HandleRequestTest() {
    server.config.hostAddress = "127.0.0.1";
    server.config.streamName = "Stream.sdp";
    server.serverDescription = kSdp;
    server.serverPorts = {6000, 6003, 6004, 6005};
    server.ssrc = 0x00ABCDEFu;
    server.connectionCount = 1;
    server.listeners = &table;
    // The records that PLAY adds take socket 17 and this loopback peer address; only the ports
    // come from the request's client_port values.
    key.socket = 17;
    key.peer.sin_family = AF_INET;
    key.peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    key.peer.sin_port = htons(40000);
  }

  // Handles one request; returns the response with its Date line masked.
  std::string Ask(const std::string& request, bool* close = nullptr, ConnectionContext* ctx = nullptr,
                  ConnectionKey* k = nullptr) {
    std::string response;
    // The fixture's key and context are used unless the caller passes its own. The returned bool
    // is the handler's request to close the connection.
    const bool c = HandleRequest(server, k ? *k : key, ctx ? *ctx : context, request, response);
    if (close) *close = c;
    return MaskDate(response);
  }

  // The table is declared before the server, so it is built before server.listeners is set to
  // point at it and is destroyed after the server.
  ListenerTable table;
  ServerState server;
  ConnectionContext context;
  ConnectionKey key;
};

// The text in "what" only labels failures through SCOPED_TRACE.
struct Case {
  const char* what;
  std::string request;
  std::string response;
  bool close;
};

TEST_F(HandleRequestTest, AnswersEveryRequestKindWithItsExactText) {
  // The 400 answer carries no CSeq line and no Date, and every case that expects it also expects
  // the connection to close.
  const std::string badRequest = "RTSP/1.0 400 Bad Request\r\nAllow: " + kAllow + "\r\n\r\n";
  const std::string unsupported = "RTSP/1.0 461 Unsupported Transport\r\nCSeq: 6\r\n<D>\r\n";
  // Cases worth noting: a CSeq longer than 15 characters is refused, but spaces are removed before
  // its length is counted, so the 17-character value with spaces gives 15 digits and is accepted.
  // Method and header names are matched without regard to case. The stream name in DESCRIBE is
  // also matched without case, but Content-Base uses the configured spelling. A "cseq:" that does
  // not start a line does not count. Only the first of two requests in one buffer is answered, so
  // the TEARDOWN never runs and the connection stays open. Bytes after a NUL are not parsed, so
  // the RTSP/2.0 after it is never seen.
  const Case cases[] = {
      {"OPTIONS", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n",
       "RTSP/1.0 200 OK\r\nServer: Vantrel-PC Internal Server 1.0\r\nCSeq: 1\r\nPublic: " + kAllow + "\r\n\r\n", false},
      {"no CSeq", "OPTIONS * RTSP/1.0\r\nUser-Agent: x\r\n\r\n", badRequest, true},
      {"empty CSeq", "OPTIONS * RTSP/1.0\r\nCSeq:\r\n\r\n", badRequest, true},
      {"CSeq of 16 characters", "OPTIONS * RTSP/1.0\r\nCSeq: 1234567890123456\r\n\r\n", badRequest, true},
      {"CSeq of 15 characters, spaces removed", "OPTIONS * RTSP/1.0\r\nCSeq: 12345 67890 12345\r\n\r\n",
       "RTSP/1.0 200 OK\r\nServer: Vantrel-PC Internal Server 1.0\r\nCSeq: 123456789012345\r\nPublic: " + kAllow +
           "\r\n\r\n",
       false},
      {"RTSP/2.0", "OPTIONS * RTSP/2.0\r\nCSeq: 1\r\n\r\n",
       "RTSP/1.0 400 Unregconized Protocol\r\nAllow: " + kAllow + "\r\n\r\n", true},
      {"unknown method", "GET_PARAMETER rtsp://127.0.0.1/Stream.sdp RTSP/1.0\r\nCSeq: 7\r\n\r\n",
       "RTSP/1.0 405 Method Not Allowed\r\nCSeq: 7\r\nAllow: " + kAllow + "\r\n\r\n", false},
      {"method in lower case", "options * rtsp/1.0\r\ncseq: 2\r\n\r\n",
       "RTSP/1.0 200 OK\r\nServer: Vantrel-PC Internal Server 1.0\r\nCSeq: 2\r\nPublic: " + kAllow + "\r\n\r\n", false},
      {"DESCRIBE, name differing in case",
       "DESCRIBE rtsp://127.0.0.1/stream.SDP RTSP/1.0\r\nCSeq: 3\r\nAccept: application/sdp\r\n\r\n",
       "RTSP/1.0 200 OK\r\nCSeq: 3 \r\nServer: Vantrel-PC Internal Server 1.0\r\n<D>Content-Base: "
       "rtsp://127.0.0.1:554/Stream.sdp/\r\nContent-Type: application/sdp\r\nCache-Control: no-cache\r\n"
       "Content-Length: " +
           std::to_string(kSdp.size()) + "\r\n\r\n" + kSdp,
       false},
      {"DESCRIBE, another name", "DESCRIBE rtsp://127.0.0.1/other.sdp RTSP/1.0\r\nCSeq: 4\r\n\r\n",
       "RTSP/1.0 404 Stream Not Found\r\nCSeq: 4\r\n\r\n", true},
      {"DESCRIBE, segment of 260 characters",
       "DESCRIBE rtsp://127.0.0.1/" + std::string(260, 'a') + " RTSP/1.0\r\nCSeq: 4\r\n\r\n",
       "RTSP/1.0 404 Stream Not Found\r\nCSeq: 4\r\n\r\n", true},
      {"SETUP of another host",
       "SETUP rtsp://127.0.0.2/Stream.sdp/trackID=1 RTSP/1.0\r\nCSeq: 5\r\nTransport: "
       "RTP/AVP;unicast;client_port=5000-5001\r\n\r\n",
       "RTSP/1.0 404 Stream Not Found\r\nCSeq: 5\r\n\r\n", true},
      {"SETUP of a track 3", "SETUP rtsp://127.0.0.1/Stream.sdp/trackID=3 RTSP/1.0\r\nCSeq: 5\r\n\r\n",
       "RTSP/1.0 404 Stream Not Found\r\nCSeq: 5\r\n\r\n", true},
      {"SETUP without ports",
       "SETUP rtsp://127.0.0.1/Stream.sdp/trackID=1 RTSP/1.0\r\nCSeq: 6\r\nTransport: RTP/AVP;unicast\r\n\r\n",
       unsupported, true},
      {"SETUP with a port above 65535",
       "SETUP rtsp://127.0.0.1/Stream.sdp/trackID=1 RTSP/1.0\r\nCSeq: 6\r\nTransport: "
       "RTP/AVP;unicast;client_port=70000-70001\r\n\r\n",
       unsupported, true},
      {"SETUP with client port 0",
       "SETUP rtsp://127.0.0.1/Stream.sdp/trackID=1 RTSP/1.0\r\nCSeq: 6\r\nTransport: "
       "RTP/AVP;unicast;client_port=0-0\r\n\r\n",
       unsupported, true},
      {"SETUP for multicast",
       "SETUP rtsp://127.0.0.1/Stream.sdp/trackID=1 RTSP/1.0\r\nCSeq: 6\r\nTransport: "
       "RTP/AVP;multicast;client_port=5000-5001\r\n\r\n",
       unsupported, true},
      {"TEARDOWN of an unknown session",
       "TEARDOWN rtsp://127.0.0.1/Stream.sdp RTSP/1.0\r\nCSeq: 9\r\nSession: 1\r\n\r\n",
       "RTSP/1.0 454 Session Not Found\r\nCSeq: 9\r\n<D>\r\n", false},
      {"TEARDOWN", "TEARDOWN rtsp://127.0.0.1/Stream.sdp RTSP/1.0\r\nCSeq: 9\r\n\r\n",
       "RTSP/1.0 200 OK\r\nCSeq: 9\r\n<D>\r\n", true},
      {"PAUSE without SETUP", "PAUSE rtsp://127.0.0.1/Stream.sdp RTSP/1.0\r\nCSeq: 8\r\n\r\n",
       "RTSP/1.0 455 Method Not Valid in This State\r\nCSeq: 8\r\n<D>\r\n", false},
      {"PLAY without SETUP", "PLAY rtsp://127.0.0.1/Stream.sdp RTSP/1.0\r\nCSeq: 8\r\n\r\n",
       "RTSP/1.0 455 Method Not Valid in This State\r\nCSeq: 8\r\n<D>\r\n", false},
      {"a stray cseq inside another header", "OPTIONS * RTSP/1.0\r\nUser-Agent: probe cseq: 77\r\n\r\n",
       badRequest, true},
      {"two requests in one receive",
       "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\nTEARDOWN rtsp://127.0.0.1/Stream.sdp RTSP/1.0\r\nCSeq: 2\r\n\r\n",
       "RTSP/1.0 200 OK\r\nServer: Vantrel-PC Internal Server 1.0\r\nCSeq: 1\r\nPublic: " + kAllow + "\r\n\r\n", false},
      {"text after a NUL", std::string("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n\0 RTSP/2.0", 42),
       "RTSP/1.0 200 OK\r\nServer: Vantrel-PC Internal Server 1.0\r\nCSeq: 1\r\nPublic: " + kAllow + "\r\n\r\n", false},
  };
  // Each case gets a new context so that no session or nonce carries over from an earlier case.
  // They all share the server and the table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConnectionContext fresh;
    bool close = false;
    EXPECT_EQ(Ask(c.request, &close, &fresh), c.response);
    EXPECT_EQ(close, c.close);
  }
  // No case reaches a successful PLAY, so the listener table must stay empty.
  EXPECT_EQ(table.Size(), 0u);
}

TEST_F(HandleRequestTest, NinthConnectionGetsNotFoundAndIsClosed) {
  // A connectionCount of 9 is refused with 404 and close, while 8 is still served, so the limit
  // lies between the two.
  server.connectionCount = 9;
  bool close = false;
  EXPECT_EQ(Ask("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", &close), "RTSP/1.0 404 Stream Not Found\r\nCSeq: 1\r\n\r\n");
  EXPECT_TRUE(close);
  server.connectionCount = 8;
  Ask("OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n", &close);
  EXPECT_FALSE(close);
}

// Runs one connection through SETUP on both tracks, PLAY, PAUSE (and STOP), a second PLAY and
// TEARDOWN, checking the responses and the single listener record at each step.
TEST_F(HandleRequestTest, SetupPlayPauseTeardownKeepTheListenerTable) {
  const std::string setup1 =
      "SETUP rtsp://127.0.0.1:554/stream.sdp/trackID=1 RTSP/1.0\r\nCSeq: 3\r\nTransport: "
      "RTP/AVP;unicast;client_port=5000-5001\r\n\r\n";
  bool close = true;
  // close starts as true, so the later EXPECT_FALSE shows that the handler cleared it.
  const std::string r1 = Ask(setup1, &close);
  // Session ids are random: 16 hex digits nobody can guess.
  ASSERT_EQ(context.sessionId.size(), 16u);
  EXPECT_EQ(context.sessionId.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string id = context.sessionId;
  // The Transport header echoes the client ports, adds track 1's server port pair, the host
  // address as source and the ssrc in hex. The Session header repeats the id with a timeout of 60.
  EXPECT_EQ(r1,
            "RTSP/1.0 200 OK\r\nCSeq: 3\r\nServer: Vantrel-PC Internal Server 1.0\r\n<D>Cache-Control: "
            "no-cache\r\nSession: " +
                id +
                ";timeout=60\r\nTransport: "
                "RTP/AVP;unicast;client_port=5000-5001;server_port=6000-6003;mode=play;source=127.0.0.1;ssrc=ABCDEF\r\n"
                "\r\n");
  EXPECT_FALSE(close);

  // Track 2 keeps the session; its server ports are the third and fourth.
  const std::string setup2 =
      "SETUP rtsp://127.0.0.1/Stream.sdp/trackID=2 RTSP/1.0\r\nCSeq: 4\r\nSession: " +
      id + "\r\nTransport: RTP/AVP;unicast;client_port=5002-5003\r\n\r\n";
  // Passing the Session header from the first SETUP keeps the same id for track 2.
  const std::string r2 = Ask(setup2, &close);
  EXPECT_NE(r2.find("Session: " + id + ";timeout=60\r\n"), std::string::npos) << r2;
  EXPECT_NE(r2.find("client_port=5002-5003;server_port=6004-6005;"), std::string::npos) << r2;
  // clientPorts keeps track 1's pair followed by track 2's pair.
  EXPECT_EQ(context.clientPorts, (std::array<std::uint16_t, 4>{5000, 5001, 5002, 5003}));

  // A second connection gets a session of its own, and cannot control ours.
  ConnectionContext other;
  // Same key but a separate context: a session belongs to its context, so the other connection
  // gets its own id.
  Ask(setup1, &close, &other);
  EXPECT_EQ(other.sessionId.size(), 16u);
  EXPECT_NE(other.sessionId, id);
  // A PLAY that names someone else's session gets 454 and does not close the connection.
  EXPECT_EQ(Ask("PLAY rtsp://127.0.0.1/Stream.sdp RTSP/1.0\r\nCSeq: 5\r\nSession: " + id + "\r\n\r\n", &close,
                &other),
            "RTSP/1.0 454 Session Not Found\r\nCSeq: 5\r\n<D>\r\n");

  // RTP-Info tells where the stream stands for the new player.
  table.SetPosition({4321, 99999});
  const std::string play = "PLAY rtsp://127.0.0.1/Stream.sdp RTSP/1.0\r\nCSeq: 5\r\nSession: " + id + "\r\n\r\n";
  // The values passed to SetPosition come back as seq=4321 and rtptime=99999. With listenPort left
  // at its default the RTP-Info URL carries no port, unlike Content-Base, which carries :554.
  EXPECT_EQ(Ask(play, &close),
            "RTSP/1.0 200 OK\r\nCSeq: 5\r\nServer: Vantrel-PC Internal Server 1.0\r\n<D>Range: npt=0-\r\nSession: " +
                id + ";timeout=60\r\nRTP-Info: url=rtsp://127.0.0.1/Stream.sdp/trackID=1;seq=4321;rtptime=99999\r\n\r\n");
  EXPECT_FALSE(close);
  // Only PLAY creates the record: the SETUPs above left the table empty until now.
  auto records = Records(table);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].socket, 17);
  EXPECT_EQ(ntohs(records[0].track1Rtp.sin_port), 5000);
  EXPECT_EQ(ntohs(records[0].track1Rtcp.sin_port), 5001);
  EXPECT_EQ(ntohs(records[0].track2Rtcp.sin_port), 5003);
  EXPECT_EQ(records[0].track1Rtp.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(records[0].sessionId, id);
  EXPECT_FALSE(records[0].interleaved);
  EXPECT_FALSE(records[0].paused);

  // STOP is handled like PAUSE. Each pass pauses and then resumes, so the second pass starts from
  // a playing record.
  for (const char* pause : {"PAUSE", "STOP"}) {
    EXPECT_EQ(Ask(std::string(pause) + " rtsp://127.0.0.1/Stream.sdp RTSP/1.0\r\nCSeq: 6\r\n\r\n", &close),
              "RTSP/1.0 200 OK\r\nCSeq: 6\r\n<D>Session: " + id + ";timeout=60\r\n\r\n");
    EXPECT_TRUE(Records(table)[0].paused) << pause;
    // The resuming PLAY clears paused on the existing record rather than adding a second one.
    Ask(play);
    records = Records(table);
    ASSERT_EQ(records.size(), 1u) << "a second PLAY resumes, it adds no record";
    EXPECT_FALSE(records[0].paused);
  }

  // TEARDOWN asks for a close but HandleRequest leaves the record in the table.
  EXPECT_EQ(Ask("TEARDOWN rtsp://127.0.0.1/Stream.sdp RTSP/1.0\r\nCSeq: 7\r\n\r\n", &close),
            "RTSP/1.0 200 OK\r\nCSeq: 7\r\n<D>\r\n");
  EXPECT_TRUE(close);
  EXPECT_EQ(table.Size(), 1u) << "the record goes when the connection closes";
}

TEST_F(HandleRequestTest, UrlsNameThePortTheServerReallyListensOn) {
  // With a non-default listenPort, Content-Base and RTP-Info name that port. SETUP accepts a URL
  // carrying this port, 554 or no port, and closes on any other port.
  server.listenPort = 8554;
  const std::string describe = Ask("DESCRIBE rtsp://127.0.0.1:8554/Stream.sdp RTSP/1.0\r\nCSeq: 2\r\n\r\n");
  EXPECT_NE(describe.find("Content-Base: rtsp://127.0.0.1:8554/Stream.sdp/\r\n"), std::string::npos) << describe;
  for (const char* url : {"rtsp://127.0.0.1:8554/Stream.sdp/trackID=1", "rtsp://127.0.0.1:554/Stream.sdp/trackID=1",
                          "rtsp://127.0.0.1/Stream.sdp/trackID=1"}) {
    ConnectionContext fresh;
    bool close = true;
    const std::string r = Ask(std::string("SETUP ") + url +
                                  " RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n",
                              &close, &fresh);
    EXPECT_FALSE(close) << url << "\n" << r;
  }
  bool close = true;
  Ask("SETUP rtsp://127.0.0.1:9999/Stream.sdp/trackID=1 RTSP/1.0\r\nCSeq: 3\r\nTransport: "
      "RTP/AVP;unicast;client_port=5000-5001\r\n\r\n",
      &close);
  EXPECT_TRUE(close) << "a port that is neither ours nor 554";
  // A session id is set by hand because the SETUP just above was refused; it lets PLAY get past
  // the state check so the RTP-Info URL can be read.
  context.sessionId = "0123456789abcdef";
  const std::string play = Ask("PLAY rtsp://127.0.0.1:8554/Stream.sdp RTSP/1.0\r\nCSeq: 5\r\n\r\n");
  EXPECT_NE(play.find("RTP-Info: url=rtsp://127.0.0.1:8554/Stream.sdp/trackID=1;seq="), std::string::npos) << play;
}

TEST_F(HandleRequestTest, UrlsNameTheAddressThePlayerReachedUs) {
  // Debian maps the host name to 127.0.1.1: useless to a player elsewhere.
  server.config.hostAddress = "127.0.1.1";
  // key.local is the address the player connected to. DESCRIBE, SETUP's source and RTP-Info use it
  // instead of hostAddress, while SETUP still accepts either address as the URL host.
  key.local.sin_family = AF_INET;
  key.local.sin_addr.s_addr = htonl(0x7F000005);  // 127.0.0.5
  const std::string describe = Ask("DESCRIBE rtsp://127.0.0.5/Stream.sdp RTSP/1.0\r\nCSeq: 2\r\n\r\n");
  EXPECT_NE(describe.find("Content-Base: rtsp://127.0.0.5:554/Stream.sdp/\r\n"), std::string::npos) << describe;
  for (const char* host : {"127.0.0.5", "127.0.1.1"}) {
    ConnectionContext fresh;
    bool close = true;
    const std::string setup =
        Ask(std::string("SETUP rtsp://") + host +
                "/Stream.sdp/trackID=1 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;client_port=5000-5001\r\n\r\n",
            &close, &fresh);
    EXPECT_FALSE(close) << host;
    EXPECT_NE(setup.find(";source=127.0.0.5;"), std::string::npos) << setup;
  }
  context.sessionId = "0123456789abcdef";
  const std::string play = Ask("PLAY rtsp://127.0.0.5/Stream.sdp RTSP/1.0\r\nCSeq: 5\r\n\r\n");
  EXPECT_NE(play.find("RTP-Info: url=rtsp://127.0.0.5/Stream.sdp/trackID=1;seq="), std::string::npos) << play;
}

TEST_F(HandleRequestTest, ResponseLargerThanTheConnectionBufferIsRefused) {
  // A 5000-byte description makes the response too big and brings a 500 answer, while 3700 bytes
  // still fit, so the buffer limit lies between the two.
  server.serverDescription = std::string(5000, 'x');
  bool close = false;
  EXPECT_EQ(Ask("DESCRIBE rtsp://127.0.0.1/Stream.sdp RTSP/1.0\r\nCSeq: 2\r\n\r\n", &close),
            "RTSP/1.0 500 Internal Server Error\r\nCSeq: 2\r\n<D>\r\n");
  server.serverDescription = std::string(3700, 'x');
  const std::string fits = Ask("DESCRIBE rtsp://127.0.0.1/Stream.sdp RTSP/1.0\r\nCSeq: 2\r\n\r\n");
  EXPECT_EQ(fits.rfind("RTSP/1.0 200 OK", 0), 0u);
}

TEST_F(HandleRequestTest, TcpInterleavedSetupIsServed) {
  bool close = true;
  // For TCP the Transport echo puts ssrc before mode and carries no source or ports, and the
  // channels from interleaved= end up in the record after PLAY.
  const std::string r = Ask(
      "SETUP rtsp://127.0.0.1/Stream.sdp/trackID=1 RTSP/1.0\r\nCSeq: 3\r\nTransport: "
      "RTP/AVP/TCP;unicast;interleaved=4-5\r\n\r\n",
      &close);
  EXPECT_FALSE(close);
  EXPECT_NE(r.find("\r\nTransport: RTP/AVP/TCP;unicast;interleaved=4-5;ssrc=ABCDEF;mode=play\r\n\r\n"),
            std::string::npos)
      << r;
  EXPECT_TRUE(context.interleaved);
  Ask("PLAY rtsp://127.0.0.1/Stream.sdp RTSP/1.0\r\nCSeq: 4\r\n\r\n", &close);
  const auto records = Records(table);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].interleaved);
  EXPECT_EQ(records[0].rtpChannel, 4);
  EXPECT_EQ(records[0].rtcpChannel, 5);
}

// Turns on authentication with a fixed user and password for the tests that follow.
class AuthorizedRequestTest : public HandleRequestTest {
 protected:
  AuthorizedRequestTest() {
    server.config.user = "Ann";
    server.config.password = "secret";
    server.authFlag = true;
  }
  static std::string Request(const std::string& method, const std::string& uri, const std::string& extra) {
    return method + " " + uri + " RTSP/1.0\r\nCSeq: 2\r\n" + extra + "\r\n";
  }
  static std::string Answer(const std::string& method, const std::string& uri, const std::string& nonce,
                            const std::string& password = "secret", const std::string& digestUri = "") {
    const std::string u = digestUri.empty() ? uri : digestUri;
    const std::string response = DigestResponse("Ann:Climafs-MU Tgsvbq:" + password, method + ":" + u, nonce);
    return "Authorization: Digest username=\"Ann\", realm=\"Climafs-MU Tgsvbq\", nonce=\"" + nonce + "\", uri=\"" + u +
           "\", response=\"" + response + "\"\r\n";
  }
  // rfind with position 0 is only a prefix test: only the status line is compared.
  static bool Granted(const std::string& r) { return r.rfind("RTSP/1.0 200 OK", 0) == 0; }
  static bool Challenged(const std::string& r) { return r.rfind("RTSP/1.0 401 Unauthorized", 0) == 0; }
};

TEST_F(AuthorizedRequestTest, EveryRequestButOptionsNeedsTheRightDigestAnswer) {
  const std::string url = "rtsp://127.0.0.1:554/Stream.sdp";
  const std::string track = url + "/trackID=1";
  const std::string udp = "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n";
  bool close = true;
  // OPTIONS is the one request answered without credentials.
  EXPECT_TRUE(Granted(Ask(Request("OPTIONS", "*", ""))));
  // SETUP and PLAY without credentials: challenged, no player.
  EXPECT_TRUE(Challenged(Ask(Request("SETUP", track, udp), &close)));
  EXPECT_FALSE(close);
  EXPECT_TRUE(context.sessionId.empty());
  // A session id is set by hand so that PLAY gets past the state check and the challenge it gets
  // comes from the missing credentials. The id is cleared again afterwards so the later SETUP
  // starts clean.
  context.sessionId = "0123456789abcdef";
  EXPECT_TRUE(Challenged(Ask(Request("PLAY", url, ""))));
  EXPECT_EQ(table.Size(), 0u);
  context.sessionId.clear();

  const std::string first = Ask(Request("DESCRIBE", url, ""), &close);
  // The first challenge stores a 32-character nonce in the context, and the header quotes that
  // same value.
  ASSERT_EQ(context.nonce.size(), 32u);
  EXPECT_EQ(first, "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n<D>WWW-Authenticate: Digest realm=\"Climafs-MU "
                   "Tgsvbq\", nonce=\"" + context.nonce + "\"\r\n\r\n");
  std::string nonce = context.nonce;
  // Wrong answers are refused, each with a fresh nonce: a wrong password,
  // an answer computed for another URI, one for another nonce.
  for (const std::string& wrong :
       {Answer("DESCRIBE", url, nonce, "wrong"), Answer("DESCRIBE", url, nonce, "secret", url + "/other"),
        Answer("DESCRIBE", url, std::string(32, 'a'))}) {
    SCOPED_TRACE(wrong);
    EXPECT_TRUE(Challenged(Ask(Request("DESCRIBE", url, wrong), &close)));
    EXPECT_FALSE(close);
    // Each refusal replaces the nonce, so the right answer must be computed from the latest one,
    // which is what the loop keeps in nonce.
    EXPECT_NE(context.nonce, nonce);
    nonce = context.nonce;
  }
  EXPECT_TRUE(Granted(Ask(Request("DESCRIBE", url, Answer("DESCRIBE", url, nonce)))));
  // One nonce serves several requests on the same connection as long as each answer is computed
  // for its own method and URI.
  EXPECT_TRUE(Granted(Ask(Request("SETUP", track, udp + Answer("SETUP", track, nonce)))));
  EXPECT_TRUE(Granted(Ask(Request("PLAY", url, Answer("PLAY", url, nonce)))));
  EXPECT_EQ(table.Size(), 1u);

  // The same answers replayed on a new connection are worth nothing.
  ConnectionContext replay;
  // The replay context holds no nonce, so an answer that was valid on the first connection is
  // challenged here and no session is created.
  EXPECT_TRUE(Challenged(Ask(Request("SETUP", track, udp + Answer("SETUP", track, nonce)), nullptr, &replay)));
  EXPECT_TRUE(replay.sessionId.empty());
}

TEST_F(AuthorizedRequestTest, ExpiredNonceIsStale) {
  const std::string url = "rtsp://127.0.0.1:554/Stream.sdp";
  // With a lifetime of 0 and the issue time moved back by 10 ms, the nonce is already expired
  // without the test having to wait.
  server.config.timeouts.nonceLifetimeMs = 0;
  Ask(Request("DESCRIBE", url, ""));
  const std::string nonce = context.nonce;
  context.nonceIssuedMs -= 10;
  const std::string stale = Ask(Request("DESCRIBE", url, Answer("DESCRIBE", url, nonce)));
  // An otherwise right answer with an expired nonce gets a new nonce marked stale=true.
  EXPECT_NE(stale.find("nonce=\"" + context.nonce + "\", stale=true\r\n"), std::string::npos) << stale;
  EXPECT_NE(context.nonce, nonce);
  // The wrong password with an expired nonce is a plain refusal.
  const std::string old = context.nonce;
  context.nonceIssuedMs -= 10;
  const std::string wrong = Ask(Request("DESCRIBE", url, Answer("DESCRIBE", url, old, "wrong")));
  EXPECT_EQ(wrong.find("stale"), std::string::npos) << wrong;
}

TEST_F(HandleRequestTest, RealMediaPlayerGetsBasicChallengeThenTheDescription) {
  server.config.user = "user";
  server.config.password = "pass";
  server.authFlag = true;
  // This User-Agent gets a Basic challenge in place of Digest. The answer spells the header "Cseq"
  // and has no Date line, so the comparison is exact with no mask.
  server.basicToken = Base64Encode("user:pass");
  const std::string describe =
      "DESCRIBE rtsp://127.0.0.1/Stream.sdp RTSP/1.0\r\nCSeq: 3\r\nUser-Agent: realmedia player (x)\r\n";
  const std::string challenge =
      "RTSP/1.0 401 Unauthorized\r\nServer: Vantrel-PC Internal Server 1.0\r\nCseq: 3\r\nWWW-Authenticate: Basic "
      "realm=\"Climafs-MU Tgsvbq\"\r\n\r\n";
  bool close = true;
  EXPECT_EQ(Ask(describe + "\r\n", &close), challenge);
  EXPECT_FALSE(close);
  EXPECT_TRUE(context.nonce.empty()) << "no fixed nonce for any player";
  // Any token other than basicToken gets the same challenge again, and the connection is not
  // closed.
  EXPECT_EQ(Ask(describe + "Authorization: Basic dXNlcjp3cm9uZw==\r\n\r\n", &close), challenge);
  const std::string granted = Ask(describe + "Authorization: Basic " + Base64Encode("user:pass") + "\r\n\r\n");
  EXPECT_EQ(granted.rfind("RTSP/1.0 200 OK", 0), 0u) << granted;
  // Credentials are checked on every request, not once per connection.
  EXPECT_EQ(Ask(describe + "\r\n"), challenge);
}

TEST(ServerRequestParsers, DateLineIsEnglishWithTwoDigitDay) {
  // DateLine takes seconds since the epoch; 0 gives the epoch itself, with the day written as
  // "01".
  EXPECT_EQ(DateLine(0), "Date: Thu, Jan 01 1970 00:00:00 GMT\r\n");
  EXPECT_EQ(DateLine(1797131045), "Date: Sun, Dec 13 2026 03:04:05 GMT\r\n");
}

TEST(ServerRequestParsers, TransportChoice) {
  using K = TransportChoice::Kind;
  struct TransportCase {
    const char* text;
    K kind;
    int a, b;
  };
  // A single client port implies the next one for RTCP. Port 0, or a missing number after the
  // dash, gives kNone, and so does multicast. TCP without interleaved= defaults to channels 0-1,
  // while a channel of 256 gives kNone. In a comma-separated list the first usable entry is taken,
  // so the RTP/SAVP entry is skipped.
  for (const TransportCase& c : {
           TransportCase{"RTP/AVP;unicast;client_port=5000-5001", K::kUdp, 5000, 5001},
           TransportCase{"RTP/AVP/UDP;unicast;client_port=6000", K::kUdp, 6000, 6001},
           TransportCase{"RTP/AVP;unicast;client_port=0-0", K::kNone, 0, 0},
           TransportCase{"RTP/AVP;unicast;client_port=6000-", K::kNone, 0, 0},
           TransportCase{"RTP/AVP;multicast;client_port=5000-5001", K::kNone, 0, 0},
           TransportCase{"RTP/AVP/TCP;unicast;interleaved=2-3", K::kTcp, 2, 3},
           TransportCase{"RTP/AVP/TCP;unicast", K::kTcp, 0, 1},
           TransportCase{"RTP/AVP/TCP;interleaved=255-256", K::kNone, 0, 0},
           TransportCase{"RTP/SAVP;unicast;client_port=5000-5001, RTP/AVP/TCP;interleaved=0-1", K::kTcp, 0, 1},
           TransportCase{"", K::kNone, 0, 0},
       }) {
    SCOPED_TRACE(c.text);
    const TransportChoice t = ParseTransportChoice(c.text);
    EXPECT_EQ(t.kind, c.kind);
    // Ports are compared only for kUdp and channels only for kTcp; for kNone the other fields are
    // not checked.
    if (c.kind == K::kUdp) {
      EXPECT_EQ(t.rtp, c.a);
      EXPECT_EQ(t.rtcp, c.b);
    } else if (c.kind == K::kTcp) {
      EXPECT_EQ(t.channel0, c.a);
      EXPECT_EQ(t.channel1, c.b);
    }
  }
}

}  // namespace
}  // namespace vantrel
