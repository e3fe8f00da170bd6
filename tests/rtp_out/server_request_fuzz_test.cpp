// A bounded random corpus through HandleRequest: mutated real requests and
// plain noise. Run under ASan+UBSan by the sanitizer build; here it checks
// the invariants every answer keeps.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rtp_out/server_request.hpp"

namespace vantrel {
namespace {

// Valid requests for each method, with Basic and Digest authorization and both UDP and TCP
// transports. Mutate starts from one of them.
const std::vector<std::string> kSeeds = {
    "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n",
    "DESCRIBE rtsp://127.0.0.1/stream.sdp RTSP/1.0\r\nCSeq: 2\r\nUser-Agent: RealMedia Player\r\n"
    "Authorization: Basic dXNlcjpwYXNz\r\n\r\n",
    "DESCRIBE rtsp://127.0.0.1:554/stream.sdp RTSP/1.0\r\nCSeq: 3\r\nAuthorization: Digest username=\"user\", "
    "realm=\"Climafs-MU Tgsvbq\", nonce=\"0123\", uri=\"rtsp://127.0.0.1/stream.sdp\", response=\"abc\"\r\n\r\n",
    "SETUP rtsp://127.0.0.1/stream.sdp/trackID=1 RTSP/1.0\r\nCSeq: 4\r\nTransport: "
    "RTP/AVP;unicast;client_port=5000-5001\r\n\r\n",
    "SETUP rtsp://127.0.0.1/stream.sdp/trackID=2 RTSP/1.0\r\nCSeq: 5\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n",
    "PLAY rtsp://127.0.0.1/stream.sdp RTSP/1.0\r\nCSeq: 6\r\nSession: 1\r\n\r\n",
    "PAUSE rtsp://127.0.0.1/stream.sdp RTSP/1.0\r\nCSeq: 7\r\n\r\n",
    "TEARDOWN rtsp://127.0.0.1/stream.sdp RTSP/1.0\r\nCSeq: 8\r\n\r\n",
};

// Fragments that push mutations toward keywords and separators. The lone "\0" entry inserts a
// single NUL byte.
const char kPieces[][24] = {"RTSP/1.0",
                            "cseq:",
                            "CSeq: ",
                            "client_port=",
                            "-",
                            "=",
                            "/",
                            " ",
                            "\r\n",
                            "\r",
                            "\n",
                            "\"",
                            "authorization: digest ",
                            "user-agent:",
                            "trackid=1",
                            "tcp",
                            "\0",
                            ":554/",
                            "authorization: basic"};

std::string Mutate(std::string s, std::mt19937& rng) {
  std::uniform_int_distribution<int> op(0, 5);
  // One to six rounds. at ranges over 0..size, so inserts and cuts can also hit the very end.
  const int rounds = 1 + static_cast<int>(rng() % 6);
  for (int r = 0; r < rounds; ++r) {
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (op(rng)) {
      case 0:  // flip a byte
        // at can equal size, so the modulo keeps the index in range.
        if (!s.empty()) s[at % s.size()] = static_cast<char>(rng());
        break;
      case 1:  // cut the tail
        s.resize(at);
        break;
      case 2:  // drop a span
        // std::string::erase and substr clamp counts that run past the end, so spans near the tail
        // are shortened.
        if (!s.empty()) s.erase(at % s.size(), rng() % 40);
        break;
      case 3: {  // insert a protocol piece
        const char* piece = kPieces[rng() % std::size(kPieces)];
        // strlen of the NUL piece is 0, so its length is forced to 1.
        s.insert(at, piece, piece[0] == '\0' ? 1 : std::char_traits<char>::length(piece));
        break;
      }
      case 4:  // a long run
        // Inserts up to 4999 copies of one of the nine characters in the literal, giving very long
        // tokens and lines.
        s.insert(at, std::string(rng() % 5000, static_cast<char>("a /=-\r\n9\""[rng() % 9])));
        break;
      default:  // duplicate a span
        if (!s.empty()) s.insert(at, s.substr(rng() % s.size(), rng() % 200));
        break;
    }
  }
  return s;
}

TEST(HandleRequestFuzz, RandomRequestsGetWellFormedBoundedAnswers) {
  ListenerTable table;
  ServerState server;
  server.config.hostAddress = "127.0.0.1";
  server.config.streamName = "stream.sdp";
  server.config.user = "user";
  server.config.password = "pass";
  // With authorization on and a user and password set, requests reach the Basic and Digest paths.
  // basicToken equals the token the Basic seed sends.
  server.authFlag = true;
  server.basicToken = "dXNlcjpwYXNz";
  server.serverDescription = "v=0\r\n";
  server.listeners = &table;
  server.connectionCount = 1;

  // A fixed seed makes the corpus identical on every run, so a failing index can be replayed.
  std::mt19937 rng(20261213);
  ConnectionContext context;
  ConnectionKey key;
  key.socket = 5;
  key.peer.sin_family = AF_INET;
  key.peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  for (int i = 0; i < 20000; ++i) {
    std::string request;
    // Every tenth input is raw noise of up to 599 bytes; the rest are mutated seeds.
    if (i % 10 == 0) {
      request.resize(rng() % 600);
      for (char& c : request) c = static_cast<char>(rng());
    } else {
      request = Mutate(kSeeds[rng() % kSeeds.size()], rng);
    }
    // Cut so that HandleRequest never sees more than kConnectionBufferSize bytes.
    if (request.size() > kConnectionBufferSize) request.resize(kConnectionBufferSize);
    // Resetting the context every 500 inputs drops per-connection state such as the nonce.
    if (i % 500 == 0) context = ConnectionContext{};  // a new connection now and then
    // Three socket keys are used in turn, which bounds the table at one record per key for the
    // final check.
    key.socket = 5 + i % 3;
    HandleRequest(server, key, context, request, response);
    // Every answer must fit the buffer, start with a status line and hold a complete header block,
    // and the stored nonce must stay at most 32 characters.
    ASSERT_LE(response.size(), kConnectionBufferSize) << i;
    ASSERT_EQ(response.rfind("RTSP/1.0 ", 0), 0u) << i;
    ASSERT_NE(response.find("\r\n\r\n"), std::string::npos) << "a complete header block " << i;
    ASSERT_LE(context.nonce.size(), 32u);
  }
  EXPECT_LE(table.Size(), 3u) << "one record per connection at most";
}

}  // namespace
}  // namespace vantrel
