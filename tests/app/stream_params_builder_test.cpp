#include "app/stream_params_builder.hpp"

#include <gtest/gtest.h>

#include "settings/encoding_lists.hpp"
#include "settings/settings_store.hpp"

namespace vantrel {
namespace {

LiveSettings WithTexts(const std::u16string& bitrate, const std::u16string& codec, const std::u16string& rate,
                       const std::u16string& channel, const std::u16string& optimize) {
  LiveSettings s;
  s.bitrateText = bitrate;
  s.codecText = codec;
  s.sampleRateText = rate;
  s.channelText = channel;
  s.optimizeText = optimize;
  return s;
}

TEST(StreamParamsBuilderTest, EncoderParametersFromTheSelectionTexts) {
  struct Case {
    LiveSettings s;
    int bitrate, sampleRate, channels, channelMode, codec, voice, blockAlign;
  };
  const std::vector<Case> cases = {
      {WithTexts(u"64 kbps", u"AAC", u"48 kHz", u"Stereo", u"Default"), 64000, 48000, 2, 2, 2, 0, 4},
      {WithTexts(u"128 kbps", u"aacPlus", u"44.1 kHz", u"Mono", u"Voice"), 128000, 44100, 1, 1, 1, 1, 2},
      {WithTexts(u"32 kbps", u"aacPlus", u"22.05 kHz", u"Stereo v2", u"Default"), 32000, 22050, 2, 4, 1, 0, 4},
      {WithTexts(u"8 kbps", u"aac", u"24 kHz", u"Mono", u"default"), 8000, 24000, 1, 1, 1, 1, 2},
      // Empty texts (a list that offered nothing) must not break the block.
      {WithTexts(u"", u"", u"", u"", u""), 0, 0, 2, 2, 1, 1, 4},
  };
  for (const auto& c : cases) {
    for (int method = 0; method <= 6; ++method) {
      LiveSettings s = c.s;
      s.streamMethod = method;
      const StreamParams p = BuildStreamParams(s);
      SCOPED_TRACE(std::to_string(c.bitrate) + " method " + std::to_string(method));
      EXPECT_EQ(ToInt(p.method), method);
      EXPECT_EQ(p.bitrate, c.bitrate);
      EXPECT_EQ(p.sampleRate, c.sampleRate);
      EXPECT_EQ(p.channels, c.channels);
      EXPECT_EQ(p.channelMode, c.channelMode);
      EXPECT_EQ(p.codec, c.codec);
      EXPECT_EQ(p.voiceOptimize, c.voice);
      EXPECT_EQ(p.bitsPerSample, 16);
      const PcmFormat expected{1,
                               static_cast<std::uint16_t>(c.channels),
                               static_cast<std::uint32_t>(c.sampleRate),
                               static_cast<std::uint32_t>(c.blockAlign * c.sampleRate),
                               static_cast<std::uint16_t>(c.blockAlign),
                               16,
                               0};
      EXPECT_EQ(p.pcmFormat, expected);
    }
  }
}

TEST(StreamParamsBuilderTest, DerivedFromTheStoredDefaults) {
  LiveSettings s;
  DeriveSelectionTexts(s);
  const StreamParams p = BuildStreamParams(s);
  EXPECT_EQ(p.bitrate, 32000);
  EXPECT_EQ(p.sampleRate, 44100);
  EXPECT_EQ(p.codec, 1);
  EXPECT_EQ(p.channelMode, 2);
  EXPECT_EQ(p.pcmFormat.avgBytesPerSec, 176400u);
}

TEST(StreamParamsBuilderTest, FieldsPerMethodFamily) {
  LiveSettings s;
  s.url = u"rtsp://host.example:554/live";
  s.user = u"ann";
  s.password = u"pw";
  s.filename = u"mount";
  s.streamName = u"Name";
  s.streamDescription = u"Desc";
  s.genre = u"Genre";
  s.streamUrl = u"http://site.example/";
  s.title = "T\xC3\xADtulo";
  s.port = 8554;
  s.ttl = 7;
  s.metersOnOff = 0;
  s.directoryListing = 0;
  s.captureDeviceId = 3;
  s.captureDevice = "hw:1,0";

  struct Expect {
    int method, isPublic, ttl, multicast, localServer;
    const char* server;
    const char* user;
    const char* password;
    const char* webUrl;
    int transportRtsp0, transportRtsp1;
  };
  const std::vector<Expect> table = {
      {0, 1, 0, 0, 0, "host.example:554/live", "ann", "pw", kMakerWebUrl, 4, 2},
      {1, 1, 0, 0, 1, "host.example:554/live", "ann", "pw", kMakerWebUrl, 4, 2},
      {2, 0, 7, 1, 0, "", "", "", kMakerWebUrl, 4, 4},  // multicast sends MPEG4-GENERIC only
      {3, 0, 0, 0, 0, "host.example:554/live", "ann", "pw", "http://site.example/", 0, 0},
      {4, 0, 0, 0, 0, "host.example:554/live", "ann", "pw", "http://site.example/", 0, 0},
      {5, 0, 0, 0, 0, "host.example:554/live", "ann", "pw", "http://site.example/", 0, 0},
      {6, 0, 0, 0, 0, "host.example:554/live", "ann", "pw", "http://site.example/", 0, 0},
  };
  for (const auto& e : table) {
    SCOPED_TRACE("method " + std::to_string(e.method));
    s.streamMethod = e.method;
    s.rtspType = 0;
    const StreamParams p = BuildStreamParams(s);
    EXPECT_EQ(ToInt(p.method), e.method);
    EXPECT_EQ(p.isPublic, e.isPublic);
    EXPECT_EQ(p.ttl, e.ttl);
    EXPECT_EQ(p.multicast, e.multicast);
    EXPECT_EQ(p.localServer, e.localServer);
    EXPECT_EQ(p.server, e.server);
    EXPECT_EQ(p.user, e.user);
    EXPECT_EQ(p.password, e.password);
    EXPECT_EQ(p.webUrl, e.webUrl);
    EXPECT_EQ(p.transportType, e.transportRtsp0);
    EXPECT_EQ(p.fileName, "mount");
    EXPECT_EQ(p.streamName, "Name");
    EXPECT_EQ(p.description, "Desc");
    EXPECT_EQ(p.genre, "Genre");
    EXPECT_EQ(p.title, "T\xC3\xADtulo");
    EXPECT_EQ(p.port, 8554);
    EXPECT_EQ(p.metersOn, 0);
    EXPECT_EQ(p.deviceId, 3);
    EXPECT_EQ(p.deviceName, "hw:1,0");
    s.rtspType = 1;
    EXPECT_EQ(BuildStreamParams(s).transportType, e.transportRtsp1);
  }
  s.streamMethod = 5;
  s.directoryListing = 1;
  EXPECT_EQ(BuildStreamParams(s).isPublic, 1);
  s.streamMethod = 7;
  EXPECT_EQ(BuildStreamParams(s).method, StreamMethod::kNone);
}

TEST(StreamParamsBuilderTest, TextsAreNarrowedAndSchemesRemovedEverywhere) {
  LiveSettings s;
  s.streamMethod = 5;
  s.url = u"http://a.example/uvox://rtsp://b";
  s.streamName = u"Caf\u00e9 \u20ac";  // low bytes: E9, AC
  const StreamParams p = BuildStreamParams(s);
  EXPECT_EQ(p.server, "a.example/b");
  EXPECT_EQ(p.streamName, "Caf\xE9 \xAC");
}

TEST(StreamParamsBuilderTest, LeadingNumbers) {
  EXPECT_EQ(LeadingInteger("128 kbps"), 128);
  EXPECT_EQ(LeadingInteger("kbps"), 0);
  EXPECT_EQ(LeadingInteger(""), 0);
  EXPECT_DOUBLE_EQ(LeadingDecimal("44.1 kHz"), 44.1);
  EXPECT_DOUBLE_EQ(LeadingDecimal("48 kHz"), 48.0);
  EXPECT_DOUBLE_EQ(LeadingDecimal(""), 0.0);
}

}  // namespace
}  // namespace vantrel
