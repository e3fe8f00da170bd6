/*
 * Checks the incremental RTSP reader by feeding byte streams in different splits and comparing
 * what comes out. Read drives a reader the way a connection would: it feeds a piece, then pulls
 * messages with Next until the reader asks for more, and it stops at the first kBad. Describe
 * turns each message into a one-line summary, so a whole run can be compared as a vector of
 * strings. The table test expects the same outcome for every split. The other tests cover
 * byte-by-byte completion, a bad stream that stays bad, and how caller-supplied limits on head
 * size and field count apply.
 */
#include "rtp_out/rtsp_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

using Result = RtspMessageReader::Result;

// What came out of a reader for a byte stream: one line per message, or
// "bad" at the end.
struct Outcome {
  // Summaries of the messages taken before any failure; they are kept when the stream later goes
  // bad, as the "good message, then garbage" case expects.
  std::vector<std::string> messages;
  bool bad = false;
};

std::string Describe(const RtspMessage& m) {
  switch (m.kind) {
    case RtspMessage::Kind::kRequest: {
      // Looked up through Header, so the cases can check that names match in any case and that
      // "cseq:" inside another field's value is not taken.
      const std::string* cseq = m.Header("CSeq");
      return "request " + m.method + " " + m.uri + " cseq=" + (cseq ? *cseq : "none") + " body=" + m.body;
    }
    case RtspMessage::Kind::kResponse:
      return "response " + std::to_string(m.status) + " body=" + m.body;
    case RtspMessage::Kind::kInterleaved:
      // Frames show only the channel and the body length, since the payload may be binary.
      return "frame " + std::to_string(m.channel) + " " + std::to_string(m.body.size());
  }
  // Reached only for a kind outside the three cases above.
  return {};
}

// Feeds the stream in pieces of `piece` bytes (0: all at once), taking every
// message that is complete after each piece.
Outcome Read(const std::string& stream, std::size_t piece, const RtspMessageReader::Limits& limits = {}) {
  RtspMessageReader reader(limits);
  Outcome out;
  std::size_t pos = 0;
  // A do-while, so an empty stream or piece 0 still gets exactly one Feed; with piece 0, n is the
  // whole size and the loop ends after one pass. A 10-byte stream with piece 7 is fed as 7 bytes,
  // then 3.
  do {
    const std::size_t n = piece == 0 ? stream.size() : std::min(piece, stream.size() - pos);
    reader.Feed(std::string_view(stream).substr(pos, n));
    pos += n;
    // Drains every complete message after each piece, because one piece may finish several
    // pipelined messages.
    for (;;) {
      RtspMessage m;
      std::string error;
      const Result r = reader.Next(m, error);
      if (r == Result::kNeedMore) break;
      if (r == Result::kBad) {
        // A kBad result must always come with a reason.
        EXPECT_FALSE(error.empty());
        out.bad = true;
        // Returns at once, so nothing after a failure is read.
        return out;
      }
      out.messages.push_back(Describe(m));
    }
  } while (pos < stream.size());
  return out;
}

const std::string kOptions = "OPTIONS rtsp://h/s RTSP/1.0\r\nCSeq: 1\r\n\r\n";
const std::string kDescribe = "DESCRIBE rtsp://h/s RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n";

TEST(RtspMessageReaderTest, Streams) {
  struct Case {
    std::string name, stream;
    std::vector<std::string> messages;
    bool bad;
  };
  // '$', channel 1, then the two-byte length 0x0005 and five payload bytes. The explicit size
  // keeps the embedded zero byte, and the same applies to the empty frame and NUL cases below.
  const std::string frame = std::string("$\x01\x00\x05", 4) + "abcde";
  const std::vector<Case> cases = {
      {"one request", kOptions, {"request OPTIONS rtsp://h/s cseq=1 body="}, false},
      {"two pipelined",
       kOptions + kDescribe,
       {"request OPTIONS rtsp://h/s cseq=1 body=", "request DESCRIBE rtsp://h/s cseq=2 body="},
       false},
      {"half a request", kOptions.substr(0, 20), {}, false},
      {"stray cseq in another field",
       "OPTIONS * RTSP/1.0\r\nUser-Agent: probe cseq: 77\r\n\r\n",
       {"request OPTIONS * cseq=none body="},
       false},
      {"header names in any case", "OPTIONS * RTSP/1.0\r\ncseq: 9\r\n\r\n", {"request OPTIONS * cseq=9 body="}, false},
      {"content by its length, then the next",
       "ANNOUNCE rtsp://h/s RTSP/1.0\r\nCSeq: 3\r\nContent-Length: 5\r\n\r\nv=0\r\n" + kOptions,
       {"request ANNOUNCE rtsp://h/s cseq=3 body=v=0\r\n", "request OPTIONS rtsp://h/s cseq=1 body="},
       false},
      {"response with content",
       "RTSP/1.0 404 Not Found\r\nCSeq: 4\r\nContent-length: 3\r\n\r\nwhy",
       {"response 404 body=why"},
       false},
      {"frame between messages",
       kOptions + frame + "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n",
       {"request OPTIONS rtsp://h/s cseq=1 body=", "frame 1 5", "response 200 body="},
       false},
      {"empty frame", std::string("$\x00\x00\x00", 4), {"frame 0 0"}, false},
      {"line ends before a message", "\r\n\r\n" + kOptions, {"request OPTIONS rtsp://h/s cseq=1 body="}, false},
      {"bare line feeds", "OPTIONS * RTSP/1.0\nCSeq: 5\n\n", {"request OPTIONS * cseq=5 body="}, false},
      {"bad content length", "ANNOUNCE * RTSP/1.0\r\nContent-Length: 12x\r\n\r\n", {}, true},
      {"negative content length", "ANNOUNCE * RTSP/1.0\r\nContent-Length: -1\r\n\r\n", {}, true},
      {"content over the limit", "ANNOUNCE * RTSP/1.0\r\nContent-Length: 65537\r\n\r\n", {}, true},
      {"garbage", "\x16\x03\x01\x02\xfc\x03\x03 hello\r\n\r\n", {}, true},
      {"NUL in a field", std::string("OPTIONS * RTSP/1.0\r\nX: a\0b\r\n\r\n", 30), {}, true},
      {"no start line parts", "HELLO\r\n\r\n", {}, true},
      {"header without a name", "OPTIONS * RTSP/1.0\r\n: x\r\n\r\n", {}, true},
      {"good message, then garbage", kOptions + "junk\r\n\r\n", {"request OPTIONS rtsp://h/s cseq=1 body="}, true},
      {"head over the limit", "OPTIONS * RTSP/1.0\r\nX: " + std::string(9000, 'x') + "\r\n\r\n", {}, true},
      {"endless head", "OPTIONS * RTSP/1.0\r\nX: " + std::string(9000, 'x'), {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The split never changes what comes out.
    for (const std::size_t piece :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}, c.stream.size() / 2 + 1}) {
      SCOPED_TRACE("pieces of " + std::to_string(piece));
      const Outcome out = Read(c.stream, piece);
      EXPECT_EQ(out.messages, c.messages);
      EXPECT_EQ(out.bad, c.bad);
    }
  }
}

TEST(RtspMessageReaderTest, MessageComesOutOnlyWhenComplete) {
  RtspMessageReader reader;
  RtspMessage m;
  std::string error;
  const std::string request =
      "SETUP rtsp://h/s/trackID=1 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;"
      "client_port=5000-5001\r\n\r\n";
  // Feeds all but the last byte one at a time; each prefix must give kNeedMore, so a message is
  // never handed out before its final line end.
  for (std::size_t i = 0; i + 1 < request.size(); ++i) {
    reader.Feed(request.substr(i, 1));
    ASSERT_EQ(reader.Next(m, error), Result::kNeedMore) << "after " << i + 1 << " bytes";
  }
  reader.Feed(request.substr(request.size() - 1));
  ASSERT_EQ(reader.Next(m, error), Result::kMessage);
  EXPECT_EQ(m.startLine, "SETUP rtsp://h/s/trackID=1 RTSP/1.0");
  EXPECT_EQ(m.version, "RTSP/1.0");
  // With no body, head is the whole request, including the terminating empty line.
  EXPECT_EQ(m.head, request);
  ASSERT_NE(m.Header("transport"), nullptr);
  EXPECT_EQ(*m.Header("transport"), "RTP/AVP;unicast;client_port=5000-5001");
  // Nothing stays buffered after the only message, and a further Next asks for more.
  EXPECT_EQ(reader.Buffered(), 0u);
  EXPECT_EQ(reader.Next(m, error), Result::kNeedMore);
}

TEST(RtspMessageReaderTest, BadStaysBad) {
  RtspMessageReader reader;
  RtspMessage m;
  std::string error;
  reader.Feed("NONSENSE\r\n\r\n");
  ASSERT_EQ(reader.Next(m, error), Result::kBad);
  const std::string first = error;
  // Valid input fed after a failure is not parsed; Next repeats kBad with the same error text.
  reader.Feed(kOptions);
  EXPECT_EQ(reader.Next(m, error), Result::kBad) << "the stream stays unusable";
  EXPECT_EQ(error, first);
}

TEST(RtspMessageReaderTest, LimitsAreTheCallersOwn) {
  // The client's limit: a head of up to 9999 bytes.
  const RtspMessageReader::Limits client{9999, 65536, 64};
  // 17 + 3 + 9500 + 2 = 9522 bytes before the final empty line: within 9999 but over the default
  // head limit.
  const std::string head = "RTSP/1.0 200 OK\r\nX: " + std::string(9500, 'x') + "\r\n\r\n";
  EXPECT_EQ(Read(head, 1000, client).messages, std::vector<std::string>{"response 200 body="});
  EXPECT_TRUE(Read(head, 1000).bad) << "over the default 8192";
  // Start line and headers of exactly the limit are taken, a byte more is
  // not; near the limit, whatever the line ends, the split never changes
  // the outcome.
  const RtspMessageReader::Limits small{64, 0, 8};
  for (const std::string end : {"\r\n\r\n", "\n\n", "\n\r\n"}) {
    for (const std::size_t extra : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
      // The prefix is 23 bytes, so appending 41 + extra 'x' makes the start line and header
      // exactly 64 + extra bytes before the line ends. With extra 0 this fits the 64-byte limit;
      // with extra 1 it is one byte over.
      std::string edge = "OPTIONS * RTSP/1.0\r\nX: ";
      edge.append(64 - edge.size() + extra, 'x');
      edge += end;
      const Outcome whole = Read(edge, 0, small);
      // Only the CRLF ending at extra 0 or 1 has a fixed expectation; in every other case the
      // whole-stream result is the reference for the split runs.
      if (end == "\r\n\r\n" && extra < 2) {
        EXPECT_EQ(whole.bad, extra == 1);
      }
      // Pieces of 65 and 66 break the stream just past the 64-byte limit, while the head is still
      // unfinished.
      for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{65}, std::size_t{66}}) {
        const Outcome out = Read(edge, piece, small);
        EXPECT_EQ(out.bad, whole.bad) << "extra " << extra << ", pieces of " << piece;
        EXPECT_EQ(out.messages, whole.messages) << "extra " << extra << ", pieces of " << piece;
      }
    }
  }
  std::string many = "OPTIONS * RTSP/1.0\r\n";
  // Adds 65 fields, X0 to X64, and checks them against the default limits.
  for (int i = 0; i < 65; ++i) many.append("X").append(std::to_string(i)).append(": v\r\n");
  EXPECT_TRUE(Read(many + "\r\n", 0).bad) << "more fields than allowed";
}

}  // namespace
}  // namespace vantrel
