/*
 * Tests the text and byte builders of the streaming source protocols and the readers of server
 * replies. The builders produce the Icy header block, the Icecast SOURCE request, the Ultravox
 * POST, the title-update requests and the binary Ultravox audio and title messages. Most tests
 * compare whole outputs byte for byte, and the rest search for a fragment bordered by CRLFs so
 * that it matches a complete header line. The reply tests pass through ReadBlock, which feeds a
 * reply to ReplyBlockReader one byte at a time and, once the block is complete, hands its text to
 * one judge.
 */
#include "http_out/source_protocol.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/text_codec.hpp"

namespace vantrel {
namespace {

TEST(IcyHeaderBlock, IsByteExact) {
  // The arguments are name, genre, url, bitrate in kbps, the icy-pub value and a flag that picks
  // audio/aacp when true. The prebuffer here is 64000 for 32 kbps, and the next test expects
  // 128000 for 64 kbps.
  EXPECT_EQ(BuildIcyHeaderBlock("Radio One", "Jazz", "http://example.org/", 32, 1, true),
            "icy-name:Radio One\r\n"
            "icy-genre:Jazz\r\n"
            "icy-url:http://example.org/\r\n"
            "icy-irc:#Shoutcast\r\n"
            "icy-icq:0\r\n"
            "icy-aim:N/A\r\n"
            "icy-pub:1\r\n"
            "content-type:audio/aacp\r\n"
            "icy-prebuffer:64000\r\n"
            "icy-br:32\r\n\r\n");
}

TEST(IcyHeaderBlock, ContentTypeNameAndPrebufferVary) {
  const std::string block = BuildIcyHeaderBlock("", "", "", 64, 0, false);
  // rfind with a start position of 0 returning 0 works as a starts-with test, so the Untitled name
  // line must open the block.
  EXPECT_EQ(block.rfind("icy-name:Untitled\r\n", 0), 0u);
  EXPECT_NE(block.find("\r\ncontent-type:audio/aac\r\n"), std::string::npos);
  EXPECT_NE(block.find("\r\nicy-prebuffer:128000\r\nicy-br:64\r\n\r\n"), std::string::npos);
  EXPECT_NE(block.find("\r\nicy-pub:0\r\n"), std::string::npos);
}

TEST(IcecastSourceRequest, IsByteExact) {
  // The builder takes the credential already Base64-encoded as "user:password", and this pins the
  // encoding that the expected Authorization line relies on.
  const std::string auth = Base64Encode("source:x");
  EXPECT_EQ(auth, "c291cmNlOng=");
  // Arguments in order are mount, encoded credential, name, description, genre, url, public flag,
  // bitrate in kbps, sample rate and channels. Non-empty values follow "name: " with one space.
  EXPECT_EQ(BuildIcecastSourceRequest("live", auth, "Radio One", "", "Jazz", "http://example.org/", 1, 48, 44100, 2),
            "SOURCE /live HTTP/1.0\r\n"
            "Content-Type:audio/aac\r\n"
            "Authorization: Basic c291cmNlOng=\r\n"
            "ice-name: Radio One\r\n"
            "ice-description:\r\n"
            "ice-genre: Jazz\r\n"
            "ice-url: http://example.org/\r\n"
            "ice-public: 1\r\n"
            "ice-bitrate: 48\r\n"
            "ice-audio-info: ice-bitrate=48;ice-samplerate=44100;ice-channels=2\r\n\r\n");
}

// An empty or blank value goes out as nothing after the colon; values lose
// their outer blanks. Texts are bytes: UTF-8 passes unchanged.
TEST(IcecastSourceRequest, HeaderValuesHaveNoTrailingOrLoneBlank) {
  // The name ends in a blank after multibyte UTF-8, the description is only blanks and the url has
  // blanks on both sides. All three must come out trimmed.
  const std::string r =
      BuildIcecastSourceRequest("m", "a", "Radio Caf\xc3\xa9 \xe2\x80\x93 \xc3\x9c ", "  ", "", " u ", 0, 32, 22050, 1);
  EXPECT_NE(r.find("\r\nice-name: Radio Caf\xc3\xa9 \xe2\x80\x93 \xc3\x9c\r\n"), std::string::npos) << r;
  EXPECT_NE(r.find("\r\nice-description:\r\nice-genre:\r\nice-url: u\r\n"), std::string::npos) << r;
  // No header line in the whole request may end in a blank.
  EXPECT_EQ(r.find(" \r\n"), std::string::npos) << r;
  // A name that is only a blank trims to empty and so falls back to Untitled, while an empty or
  // blank genre stays empty.
  const std::string icy = BuildIcyHeaderBlock(" ", " ", "", 32, 0, false);
  EXPECT_NE(icy.find("icy-name:Untitled\r\nicy-genre:\r\nicy-url:\r\n"), std::string::npos) << icy;
  // The arguments are mount, host, user id, auth token and bitrate in kbps. Empty user and token
  // still produce their header lines, with nothing after the colon.
  const std::string post = BuildUltravoxPost("m", "h", "", "", 32);
  EXPECT_NE(post.find("\r\nUltravox-UID:\r\n"), std::string::npos) << post;
  EXPECT_NE(post.find("\r\nUltravox-Auth-Token:\r\n"), std::string::npos) << post;
  // A credential keeps its blanks: they are part of it.
  EXPECT_NE(BuildUltravoxPost("m", "h", "u", " pw ", 32).find("\r\nUltravox-Auth-Token:  pw \r\n"), std::string::npos);
}

// The mount goes into request lines and the title query percent-encoded,
// "/" kept as the path separator.
TEST(MountPath, IsPercentEncodedWhereverItEntersAUrl) {
  // Letters, digits, "-._~" and "/" pass unchanged, and every other byte becomes %XX with
  // uppercase hex. Each UTF-8 byte is encoded on its own, so é becomes %C3%A9.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"live", "live"},       {"my stream", "my%20stream"}, {"rock&roll", "rock%26roll"},
      {"a/b.aac", "a/b.aac"}, {"x?y#z%", "x%3Fy%23z%25"},   {"caf\xc3\xa9", "caf%C3%A9"},
      {"-._~", "-._~"},
  };
  for (const auto& [mount, path] : cases) EXPECT_EQ(EncodeMountPath(mount), path) << mount;
  EXPECT_EQ(BuildIcecastSourceRequest("my stream", "a", "n", "", "", "", 0, 32, 44100, 2)
                .rfind("SOURCE /my%20stream HTTP/1.0\r\n", 0),
            0u);
  // In the title request the mount keeps its leading "/" and is encoded by the same rule, so "&"
  // cannot split the query.
  EXPECT_NE(BuildIcecastTitleRequest("rock&roll", "a", "t").find("&mount=/rock%26roll&song=t&"), std::string::npos);
  EXPECT_EQ(BuildUltravoxPost("my stream", "h", "u", "t", 32).rfind("POST /my%20stream HTTP/1.1\r\n", 0), 0u);
}

TEST(UltravoxPost, Ipv6HostGoesInBrackets) {
  // An IPv6 literal in the Host header must be bracketed, otherwise its colons would read as a
  // port separator.
  EXPECT_NE(BuildUltravoxPost("live", "::1", "u", "t", 32).find("\r\nHost: [::1]\r\n"), std::string::npos);
}

TEST(IcecastSourceRequest, EmptyNameIsUntitled) {
  const std::string r = BuildIcecastSourceRequest("m", "a", "", "Desc", "", "", 0, 32, 22050, 1);
  EXPECT_NE(r.find("\r\nice-name: Untitled\r\nice-description: Desc\r\n"), std::string::npos);
  EXPECT_NE(r.find("ice-samplerate=22050;ice-channels=1\r\n\r\n"), std::string::npos);
}

TEST(UltravoxPost, IsByteExact) {
  // The bitrate in kbps is multiplied by 1000 for both the average and the maximum bitrate
  // headers, so 64 becomes 64000.
  EXPECT_EQ(BuildUltravoxPost("live", "stream.example.org", "dj", "secret", 64),
            "POST /live HTTP/1.1\r\n"
            "Host: stream.example.org\r\n"
            "User-Agent: Vantrel-PC Ultravox/3.0 Broadcaster 1.0\r\n"
            "Expect: 100-continue\r\n"
            "Ultravox-Content-Type: misc/ultravox\r\n"
            "Ultravox-Protocol: 3.0\r\n"
            "Ultravox-UID: dj\r\n"
            "Ultravox-Auth-Profile: 2\r\n"
            "Ultravox-Auth-Token: secret\r\n"
            "Ultravox-Avg-Bitrate: 64000\r\n"
            "Ultravox-Max-Bitrate: 64000\r\n\r\n");
}

TEST(TitleRequests, ShoutcastIsByteExactWithPasswordEncoded) {
  // The password and the song both go through URL encoding, so "&" inside either cannot start a
  // new query parameter.
  EXPECT_EQ(BuildShoutcastTitleRequest("hack&me", "Rock & Roll"),
            "GET /admin.cgi?mode=updinfo&pass=hack%26me&song=Rock%20%26%20Roll HTTP/1.0\r\n"
            "User-Agent:VIDEVuzev Title Update(Mozilla)\r\n\r\n");
}

TEST(TitleRequests, IcecastIsByteExact) {
  // The song uses UrlEncode, with lowercase hex and "/" and "-" encoded, while the mount uses
  // EncodeMountPath. That is why "%2f" appears in the song but "/live" stays plain.
  EXPECT_EQ(BuildIcecastTitleRequest("live", "c291cmNlOng=", "AC/DC - Back in Black"),
            "GET /admin/metadata?mode=updinfo&mount=/live&song=AC%2fDC%20%2d%20Back%20in%20Black&charset=UTF-8 "
            "HTTP/1.0\r\n"
            "User-Agent: Mozilla/3.0 (compatible)\r\n"
            "Authorization: Basic c291cmNlOng=\r\n\r\n");
  // An empty title is still sent, as an empty song parameter.
  EXPECT_NE(BuildIcecastTitleRequest("live", "a", "").find("&song=&charset=UTF-8 HTTP/1.0\r\n"), std::string::npos);
}

TEST(UrlEncode, EncodesEverythingButLettersAndDigits) {
  // Unlike EncodeMountPath, this encodes every byte that is not a letter or digit, and writes
  // lowercase hex.
  EXPECT_EQ(UrlEncode("AC/DC - Back in Black"), "AC%2fDC%20%2d%20Back%20in%20Black");
  EXPECT_EQ(UrlEncode("\xc3\xa9t\xc3\xa9"), "%c3%a9t%c3%a9");
}

// A setting must never be able to add a header line of its own.
TEST(RequestBuilders, HeaderTextsLoseLineBreaks) {
  // Only CR and LF are dropped, so "x" and "X-Injected" run together. The test expects
  // "xX-Injected" to be present and "\r\nX-Injected" to be absent.
  const std::string evil = "x\r\nX-Injected: 1";
  const std::vector<std::string> texts = {
      BuildIcyHeaderBlock(evil, evil, evil, 32, 0, false),
      BuildIcecastSourceRequest(evil, "a", evil, evil, evil, evil, 0, 32, 44100, 2),
      BuildIcecastTitleRequest(evil, "a", "t"),
      BuildUltravoxPost(evil, evil, evil, evil, 32),
  };
  for (const auto& t : texts) {
    EXPECT_EQ(t.find("\r\nX-Injected"), std::string::npos) << t;
    EXPECT_NE(t.find("xX-Injected"), std::string::npos) << t;
  }
  // Titles are URL-encoded, so their line breaks cannot break out either.
  EXPECT_EQ(BuildShoutcastTitleRequest("p", evil).find("\r\nX-Injected"), std::string::npos);
}

// The framed size is 6 header bytes plus the payload plus 1 trailing zero, so 371 + 7 = 378. Bytes
// 4 and 5 hold the payload length big-endian: 371 = 0x0173.
TEST(UltravoxFraming, AudioMessageOf371Bytes) {
  std::array<std::uint8_t, kUltravoxAudioMessageSize> message{};
  InitUltravoxAudioHeader(message);
  std::vector<std::uint8_t> chunk(371);
  // A varying byte pattern makes a shifted or partial copy fail the std::equal check.
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 7 + 1);
  ASSERT_EQ(FrameUltravoxAudio(chunk.data(), 371, message), 378);
  const std::vector<std::uint8_t> head(message.begin(), message.begin() + 6);
  EXPECT_EQ(head, (std::vector<std::uint8_t>{0x5A, 0x02, 0x80, 0x03, 0x01, 0x73}));
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), message.begin() + 6));
  EXPECT_EQ(message[377], 0x00);
}

// 8192 bytes is the largest payload accepted, and gives 0x2000 in the length bytes and 8199 in
// all. One byte more, or a negative length, returns -1 and frames nothing.
TEST(UltravoxFraming, ChunkSizeLimits) {
  std::array<std::uint8_t, kUltravoxAudioMessageSize> message{};
  InitUltravoxAudioHeader(message);
  std::vector<std::uint8_t> chunk(8193, 0xAB);
  EXPECT_EQ(FrameUltravoxAudio(chunk.data(), 8192, message), 8199);
  EXPECT_EQ(message[4], 0x20);
  EXPECT_EQ(message[5], 0x00);
  EXPECT_EQ(message[8198], 0x00);
  EXPECT_EQ(FrameUltravoxAudio(chunk.data(), 8193, message), -1);
  EXPECT_EQ(FrameUltravoxAudio(chunk.data(), -1, message), -1);
}

// The 12-byte head plus 56 bytes of XML plus a trailing zero makes 69. The length in bytes 4 and 5
// is 62, which counts the six head bytes after the length as well as the 56 bytes of XML.
TEST(UltravoxFraming, TitleMessageArtistSong) {
  std::array<std::uint8_t, kUltravoxMetaMessageSize> message{};
  InitUltravoxMetaHeader(message);
  const std::string xml = "<meta><song><artist>Artist - Song</artist></song></meta>";
  ASSERT_EQ(xml.size(), 56u);
  EXPECT_EQ(BuildUltravoxTitleXml("Artist - Song"), xml);
  ASSERT_EQ(BuildUltravoxTitleMessage("Artist - Song", message), 69);
  const std::vector<std::uint8_t> head(message.begin(), message.begin() + 12);
  EXPECT_EQ(head, (std::vector<std::uint8_t>{0x5A, 0x00, 0x39, 0x01, 0x00, 62, 0x05, 0x2C, 0x00, 0x01, 0x00, 0x01}));
  EXPECT_EQ(std::string(message.begin() + 12, message.begin() + 68), xml);
  EXPECT_EQ(message[68], 0x00);
}

TEST(UltravoxFraming, TitleLengthLimitAppliesToEscapedXml) {
  std::array<std::uint8_t, kUltravoxMetaMessageSize> message{};
  InitUltravoxMetaHeader(message);
  struct Case {
    std::string title;
    int size;  // 0 = nothing sent
  };
  // The XML wrapper adds 43 bytes to the escaped title, and the limit is 1024 bytes of XML. So 981
  // 'a' fits exactly, giving 6 + 6 + 1024 + 1 bytes, and 982 returns 0. An empty title also sends
  // nothing.
  const std::vector<Case> cases = {
      {"", 0},
      {std::string(981, 'a'), 6 + 6 + 1024 + 1},
      {std::string(982, 'a'), 0},
      {std::string(976, 'a') + "&", 6 + 6 + 1024 + 1},  // "&amp;" makes 981 bytes
      {std::string(977, 'a') + "&", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildUltravoxTitleMessage(c.title, message), c.size) << c.title.size();
}

TEST(UltravoxFraming, TitleMarkupIsEscaped) {
  // All five XML special characters are replaced by their entity forms.
  EXPECT_EQ(BuildUltravoxTitleXml("Tom & Jerry's <\"Live\">"),
            "<meta><song><artist>Tom &amp; Jerry&apos;s &lt;&quot;Live&quot;&gt;</artist></song></meta>");
}

enum class Judge { kShoutcastOk, kHttp200, kContinue };

// The result is the judge's result, or -1 both when the reader reports overflow and when the bytes
// end before a complete block.
int ReadBlock(std::string_view bytes, Judge judge) {
  ReplyBlockReader reader;
  reader.Clear();
  for (char c : bytes) {
    const auto s = reader.Add(c);
    if (s == ReplyBlockReader::State::kOverflow) return -1;
    if (s == ReplyBlockReader::State::kComplete) {
      switch (judge) {
        case Judge::kShoutcastOk:
          return JudgeOkReply(reader.Text());
        case Judge::kHttp200:
          return JudgeStatusReply(reader.Text(), 200);
        case Judge::kContinue:
          return JudgeContinueReply(reader.Text());
      }
    }
  }
  return -1;  // the block never ended
}

// Only the first line counts: garbage that merely contains "OK" or "100"
// is a refusal, never a login.
TEST(ReplyReaders, JudgeBlocksByTheirFirstLine) {
  using J = Judge;
  struct Case {
    std::string bytes;
    Judge judge;
    int expected;
  };
  // The judges accept only an exact first-line form. A leading blank, a four-digit status, a
  // malformed HTTP version or a matching text on a later line all count as a refusal (-2). A zero
  // byte ends the text the judge sees.
  const std::vector<Case> cases = {
      {"OK2\r\nicy-caps:11\r\n\r\n", J::kShoutcastOk, 0},
      {"OK\r\n\r\n", J::kShoutcastOk, 0},
      {"invalid password\r\n\r\n", J::kShoutcastOk, -2},
      {"BROKEN PIPE 1000 OK\r\n\r\n", J::kShoutcastOk, -2},
      {"ICY 401 Unauthorized\r\nOK\r\n\r\n", J::kShoutcastOk, -2},
      {" OK2\r\n\r\n", J::kShoutcastOk, -2},
      {"HTTP/1.0 200 OK\r\nServer: Icecast 2.4.4\r\n\r\n", J::kHttp200, 0},
      {"HTTP/1.1 200\r\n\r\n", J::kHttp200, 0},
      {"HTTP/1.0 401 Unauthorized\r\nContent-Type: text/html\r\n\r\n", J::kHttp200, -2},
      {"HTTP/1.0 403 Forbidden\r\nX: 200 OK\r\n\r\n", J::kHttp200, -2},
      {"OK2\r\n\r\n", J::kHttp200, -2},
      {"BROKEN PIPE 1000\r\n\r\n", J::kHttp200, -2},
      {"HTTP/1.0 2000 OK\r\n\r\n", J::kHttp200, -2},
      {"HTTP/x 200 OK\r\n\r\n", J::kHttp200, -2},
      {std::string("HTTP/1.0 403 Forbidden\r\n\0OK\r\n\r\n", 31), J::kHttp200, -2},
      {std::string("\0HTTP/1.0 200 OK\r\n\r\n", 20), J::kHttp200, -2},  // the text ends at the zero byte
      {"HTTP/1.1 100 Continue\r\n\r\n", J::kContinue, 0},
      {"BROKEN PIPE 1000\r\n\r\n", J::kContinue, -2},
      {"HTTP/1.1 401 Unauthorized\r\nX-Code: 100\r\n\r\n", J::kContinue, -2},
      {"HTTP/1.1 1000 Continue\r\n\r\n", J::kContinue, -2},
      {"HTTP/1.0 200 OK\r\n", J::kHttp200, -1},  // incomplete
  };
  for (const auto& c : cases) EXPECT_EQ(ReadBlock(c.bytes, c.judge), c.expected) << c.bytes;
}

TEST(ReplyReaders, DetailTexts) {
  // The result is the first line without its CRLF.
  EXPECT_EQ(ReplyFirstLine("HTTP/1.0 401 Unauthorized\r\nX: y\r\n\r\n"), "HTTP/1.0 401 Unauthorized");
  // Control bytes such as 0x01 and 0x7F become '?', and the line is cut to 200 characters: 303
  // bytes in, 200 out.
  EXPECT_EQ(ReplyFirstLine("a\x01\x7f" + std::string(300, 'b')).size(), 200u);
  EXPECT_EQ(ReplyFirstLine("a\x01\x7f" + std::string(3, 'b')), "a??bbb");
  // Tags are removed, runs of whitespace and line breaks collapse to one space, and the ends are
  // trimmed.
  EXPECT_EQ(ReplyBodyText("<html><head><title>Error</title></head><body><b>Mountpoint in use</b></body></html>"),
            "Error Mountpoint in use");
  EXPECT_EQ(ReplyBodyText("  You need\r\n to authenticate\r\n"), "You need to authenticate");
}

TEST(ReplyReaders, TitleAnswers) {
  struct Case {
    std::string answer;
    bool accepted;
    std::string text;
  };
  // A title answer is accepted on status 200, unless an iceresponse body says return 0. The text
  // is the status line, followed by the iceresponse message in parentheses when there is one. A
  // 200 with a plain HTML body is accepted with only the status line.
  const std::vector<Case> cases = {
      {"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<?xml version=\"1.0\"?>\n<iceresponse><message>Metadata "
       "update successful</message><return>1</return></iceresponse>",
       true, "HTTP/1.0 200 OK (Metadata update successful)"},
      {"HTTP/1.0 200 OK\r\n\r\n<iceresponse><message>No such mount</message><return>0</return></iceresponse>", false,
       "HTTP/1.0 200 OK (No such mount)"},
      {"HTTP/1.0 401 Authentication Required\r\n\r\nYou need to authenticate\r\n", false,
       "HTTP/1.0 401 Authentication Required"},
      {"HTTP/1.0 200 OK\r\n\r\n<html><body>Update successful</body></html>", true, "HTTP/1.0 200 OK"},
      {"garbage 200 OK\r\n\r\n", false, "garbage 200 OK"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    const TitleAnswer a = JudgeTitleAnswer(c.answer);
    EXPECT_EQ(a.accepted, c.accepted) << c.answer;
    EXPECT_EQ(a.text, c.text) << c.answer;
  }
}

TEST(ReplyReaders, BlockMustFitTheBuffer) {
  const std::string tail = "\r\n\r\n";
  // "OK", plus 493 filler bytes, plus the 4-byte terminator makes 499 bytes. This is the largest
  // block that completes, and one more byte overflows the reader and gives -1.
  const std::string fits = "OK" + std::string(499 - 2 - tail.size(), 'x') + tail;
  ASSERT_EQ(fits.size(), 499u);
  EXPECT_EQ(ReadBlock(fits, Judge::kShoutcastOk), 0);
  const std::string tooLong = "OK" + std::string(500 - 2 - tail.size(), 'x') + tail;
  EXPECT_EQ(ReadBlock(tooLong, Judge::kShoutcastOk), -1);
}

}  // namespace
}  // namespace vantrel
