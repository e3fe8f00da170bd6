#include "http_out/source_protocol.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/text_codec.hpp"

namespace vantrel {
namespace {

TEST(IcyHeaderBlock, IsByteExact) {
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
  EXPECT_EQ(block.rfind("icy-name:Untitled\r\n", 0), 0u);
  EXPECT_NE(block.find("\r\ncontent-type:audio/aac\r\n"), std::string::npos);
  EXPECT_NE(block.find("\r\nicy-prebuffer:128000\r\nicy-br:64\r\n\r\n"), std::string::npos);
  EXPECT_NE(block.find("\r\nicy-pub:0\r\n"), std::string::npos);
}

TEST(IcecastSourceRequest, IsByteExact) {
  const std::string auth = Base64Encode("source:x");
  EXPECT_EQ(auth, "c291cmNlOng=");
  EXPECT_EQ(BuildIcecastSourceRequest("live", auth, "Radio One", "", "Jazz", "http://example.org/", 1, 48, 44100, 2),
            "SOURCE /live HTTP/1.0\r\n"
            "Content-Type:audio/aac\r\n"
            "Authorization: Basic c291cmNlOng=\r\n"
            "ice-name: Radio One\r\n"
            "ice-description:  \r\n"
            "ice-genre: Jazz\r\n"
            "ice-url: http://example.org/\r\n"
            "ice-public: 1\r\n"
            "ice-bitrate: 48\r\n"
            "ice-audio-info: ice-bitrate=48;ice-samplerate=44100;ice-channels=2\r\n\r\n");
}

TEST(IcecastSourceRequest, EmptyNameIsUntitled) {
  const std::string r = BuildIcecastSourceRequest("m", "a", "", "Desc", "", "", 0, 32, 22050, 1);
  EXPECT_NE(r.find("\r\nice-name: Untitled\r\nice-description: Desc\r\n"), std::string::npos);
  EXPECT_NE(r.find("ice-samplerate=22050;ice-channels=1\r\n\r\n"), std::string::npos);
}

TEST(UltravoxPost, IsByteExact) {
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
  EXPECT_EQ(BuildShoutcastTitleRequest("hack&me", "Rock & Roll"),
            "GET /admin.cgi?mode=updinfo&pass=hack%26me&song=Rock%20%26%20Roll HTTP/1.0\r\n"
            "User-Agent:VIDEVuzev Title Update(Mozilla)\r\n\r\n");
}

TEST(TitleRequests, IcecastIsByteExact) {
  EXPECT_EQ(BuildIcecastTitleRequest("live", "c291cmNlOng=", "AC/DC - Back in Black"),
            "GET /admin/metadata?mode=updinfo&mount=/live&song=AC%2fDC%20%2d%20Back%20in%20Black&charset=UTF-8 "
            "HTTP/1.0\r\n"
            "User-Agent: Mozilla/3.0 (compatible)\r\n"
            "Authorization: Basic c291cmNlOng=\r\n\r\n");
  EXPECT_NE(BuildIcecastTitleRequest("live", "a", "").find("&song=&charset=UTF-8 HTTP/1.0\r\n"), std::string::npos);
}

TEST(UrlEncode, EncodesEverythingButLettersAndDigits) {
  EXPECT_EQ(UrlEncode("AC/DC - Back in Black"), "AC%2fDC%20%2d%20Back%20in%20Black");
  EXPECT_EQ(UrlEncode("\xc3\xa9t\xc3\xa9"), "%c3%a9t%c3%a9");
}

// A setting must never be able to add a header line of its own.
TEST(RequestBuilders, HeaderTextsLoseLineBreaks) {
  const std::string evil = "x\r\nX-Injected: 1";
  const std::vector<std::string> texts = {
      BuildIcyHeaderBlock(evil, evil, evil, 32, 0, false),
      BuildIcecastSourceRequest(evil, "a", evil, evil, evil, evil, 0, 32, 44100, 2),
      BuildIcecastTitleRequest(evil, "a", "t"),
      BuildUltravoxPost(evil, evil, evil, evil, 32),
  };
  for (const auto& t : texts) {
    EXPECT_EQ(t.find("\r\nX-Injected"), std::string::npos) << t;
    EXPECT_NE(t.find("xX-Injected: 1"), std::string::npos) << t;
  }
  // Titles are URL-encoded, so their line breaks cannot break out either.
  EXPECT_EQ(BuildShoutcastTitleRequest("p", evil).find("\r\nX-Injected"), std::string::npos);
}

TEST(UltravoxFraming, AudioMessageOf371Bytes) {
  std::array<std::uint8_t, kUltravoxAudioMessageSize> message{};
  InitUltravoxAudioHeader(message);
  std::vector<std::uint8_t> chunk(371);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 7 + 1);
  ASSERT_EQ(FrameUltravoxAudio(chunk.data(), 371, message), 378);
  const std::vector<std::uint8_t> head(message.begin(), message.begin() + 6);
  EXPECT_EQ(head, (std::vector<std::uint8_t>{0x5A, 0x02, 0x80, 0x03, 0x01, 0x73}));
  EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), message.begin() + 6));
  EXPECT_EQ(message[377], 0x00);
}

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
  EXPECT_EQ(BuildUltravoxTitleXml("Tom & Jerry's <\"Live\">"),
            "<meta><song><artist>Tom &amp; Jerry&apos;s &lt;&quot;Live&quot;&gt;</artist></song></meta>");
}

int ReadBlock(std::string_view bytes, bool continueReply) {
  ReplyBlockReader reader;
  reader.Clear();
  for (char c : bytes) {
    const auto s = reader.Add(c);
    if (s == ReplyBlockReader::State::kOverflow) return -1;
    if (s == ReplyBlockReader::State::kComplete) {
      return continueReply ? JudgeContinueReply(reader.Text()) : JudgeOkReply(reader.Text());
    }
  }
  return -1;  // the block never ended
}

TEST(ReplyReaders, JudgeBlocks) {
  struct Case {
    std::string bytes;
    bool continueReply;
    int expected;
  };
  const std::vector<Case> cases = {
      {"OK2\r\nicy-caps:11\r\n\r\n", false, 0},
      {"HTTP/1.0 200 OK\r\nServer: Icecast 2.4.4\r\n\r\n", false, 0},
      {"ICY 200 OK\r\n\r\n", false, 0},
      {"HTTP/1.0 401 Unauthorized\r\nContent-Type: text/html\r\n\r\n", false, -2},
      {"invalid password\r\n\r\n", false, -2},
      {std::string("HTTP/1.0 403 Forbidden\r\n\0OK\r\n\r\n", 31), false, -2},  // text ends at the zero byte
      {"HTTP/1.1 100 Continue\r\n\r\n", true, 0},
      {"HTTP/1.1 401 Unauthorized\r\n\r\n", true, -2},
      {"HTTP/1.0 200 OK\r\n", false, -1},  // incomplete
  };
  for (const auto& c : cases) EXPECT_EQ(ReadBlock(c.bytes, c.continueReply), c.expected) << c.bytes;
}

TEST(ReplyReaders, BlockMustFitTheBuffer) {
  const std::string tail = "\r\n\r\n";
  const std::string fits = "OK" + std::string(499 - 2 - tail.size(), 'x') + tail;
  ASSERT_EQ(fits.size(), 499u);
  EXPECT_EQ(ReadBlock(fits, false), 0);
  const std::string tooLong = "OK" + std::string(500 - 2 - tail.size(), 'x') + tail;
  EXPECT_EQ(ReadBlock(tooLong, false), -1);
}

}  // namespace
}  // namespace vantrel
