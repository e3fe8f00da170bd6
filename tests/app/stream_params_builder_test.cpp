/*
 * Checks that BuildStreamParams turns a LiveSettings into the StreamParams a session starts with.
 * Encoder values come from the stored list positions, not the selection texts, and every
 * combination the encoding lists offer is walked to show that the two agree. Per-method tests pin
 * which server, login, TTL, transport and public fields each stream method fills. A text test
 * checks the UTF-8 conversion, the host taken from the URL and the bound on the title.
 */
#include "app/stream_params_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/title_text.hpp"
#include "settings/encoding_lists.hpp"
#include "settings/settings_store.hpp"

namespace vantrel {
namespace {

// The stored positions of the entries with these texts, the selection texts
// left empty: the parameters must come from the positions.
LiveSettings WithEntries(const std::string& bitrate, const std::string& codec, const std::string& rate,
                         const std::string& channel, const std::string& optimize) {
  // Finds the index of text in list; a missing text fails the test and yields the list's size as
  // the position.
  auto position = [](const std::vector<std::string>& list, const std::string& text) {
    const auto it = std::find(list.begin(), list.end(), text);
    EXPECT_NE(it, list.end()) << text;
    return static_cast<int>(it - list.begin());
  };
  LiveSettings s;
  s.bitrate = position(BitrateTexts(), bitrate);
  // The offered lists narrow one another, so the order matters: codecs depend on the bitrate,
  // rates on bitrate and codec, and channels on all three.
  s.encoder = position(OfferedCodecs(s.bitrate), codec);
  s.sampleRate = position(OfferedRates(s.bitrate, codec), rate);
  s.channel = position(OfferedChannels(s.bitrate, codec, rate), channel);
  s.optimize = position(OptimizeTexts(), optimize);
  return s;
}

// Each case is built for every method from 0 to 6, so the encoder values must not depend on the
// method.
TEST(StreamParamsBuilderTest, EncoderParametersFromTheListPositions) {
  struct Case {
    LiveSettings s;
    int bitrate, sampleRate, channels, channelMode, codec, voice, blockAlign;
  };
  // Positions past every list and a negative encoder; by the expected row, each falls back to its
  // list's first entry, which for bitrate is 320 kbps.
  LiveSettings outOfRange;
  outOfRange.bitrate = 99;
  outOfRange.encoder = -1;
  outOfRange.sampleRate = 99;
  outOfRange.channel = 99;
  outOfRange.optimize = 7;
  // Codec 2 is AAC and 1 is aacPlus; channel mode 1 is mono, 2 stereo and 4 "Stereo v2";
  // blockAlign is bytes per frame at 16 bits, so 4 for two channels and 2 for mono.
  const std::vector<Case> cases = {
      {WithEntries("64 kbps", "AAC", "48 kHz", "Stereo", "Default"), 64000, 48000, 2, 2, 2, 0, 4},
      {WithEntries("128 kbps", "aacPlus", "44.1 kHz", "Stereo", "Voice"), 128000, 44100, 2, 2, 1, 1, 4},
      {WithEntries("32 kbps", "aacPlus", "32 kHz", "Stereo v2", "Default"), 32000, 32000, 2, 4, 1, 0, 4},
      {WithEntries("8 kbps", "aacPlus", "24 kHz", "Mono", "Voice"), 8000, 24000, 1, 1, 1, 1, 2},
      // Positions a hand-edited store can hold select the first entries
      // (320 kbps offers AAC at 48 kHz stereo first), as their texts do.
      {outOfRange, 320000, 48000, 2, 2, 2, 0, 4},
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
      // Bytes per second is blockAlign times the rate, e.g. 4 × 48000 = 192000 for stereo at 48
      // kHz.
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

// Every combination the lists offer gives, by position, the parameters its
// selection texts name: the shown texts and the encoded stream agree.
TEST(StreamParamsBuilderTest, EveryOfferedCombinationMatchesItsTexts) {
  // Walks every bitrate, each codec it offers, each rate that pair offers, each channel setting
  // for the three, and both optimize positions.
  int combinations = 0;
  for (int b = 0; b < kBitrateCount; ++b) {
    const auto codecs = OfferedCodecs(b);
    for (int c = 0; c < static_cast<int>(codecs.size()); ++c) {
      const auto rates = OfferedRates(b, codecs[c]);
      for (int r = 0; r < static_cast<int>(rates.size()); ++r) {
        const auto channels = OfferedChannels(b, codecs[c], rates[r]);
        for (int ch = 0; ch < static_cast<int>(channels.size()); ++ch) {
          for (int o = 0; o < 2; ++o) {
            LiveSettings s;
            s.bitrate = b;
            s.encoder = c;
            s.sampleRate = r;
            s.channel = ch;
            s.optimize = o;
            s.streamMethod = 5;
            // The cast selects the overload taking a const LiveSettings, so the texts come back in
            // t.
            const SelectionTexts t = DeriveSelectionTexts(static_cast<const LiveSettings&>(s));
            const StreamParams p = BuildStreamParams(s);
            SCOPED_TRACE(t.bitrate + ", " + t.codec + ", " + t.sampleRate + ", " + t.channel + ", " + t.optimize);
            // The expected numbers are read back from the texts: "128 kbps" gives 128000 and "44.1
            // kHz" gives 44100.
            EXPECT_EQ(p.bitrate, LeadingInteger(t.bitrate) * 1000);
            EXPECT_EQ(p.sampleRate, static_cast<int>(LeadingDecimal(t.sampleRate) * 1000.0));
            EXPECT_EQ(p.codec, t.codec == "AAC" ? 2 : 1);
            EXPECT_EQ(p.channels, t.channel == "Mono" ? 1 : 2);
            EXPECT_EQ(p.channelMode, t.channel == "Mono" ? 1 : t.channel == "Stereo v2" ? 4 : 2);
            EXPECT_EQ(p.voiceOptimize, t.optimize == "Voice" ? 1 : 0);
            ++combinations;
          }
        }
      }
    }
  }
  // Guards against the loops visiting nothing, which would pass every expectation vacuously.
  EXPECT_GT(combinations, 100);
}

// The default positions give 32 kbps aacPlus at 44.1 kHz stereo, so bytes per second are 4 × 44100
// = 176400.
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

// One set of settings is run through every method; the table gives what each method takes from it.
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
  // Methods 0 and 1 are always public and send the maker's web URL; multicast sends no server or
  // login, takes the TTL, and keeps transport 4 whatever the RTSP type; the HTTP methods use the
  // stream URL and transport 0.
  const std::vector<Expect> table = {
      {0, 1, 0, 0, 0, "host.example", "ann", "pw", kMakerWebUrl, 4, 2},
      {1, 1, 0, 0, 1, "host.example", "ann", "pw", kMakerWebUrl, 4, 2},
      {2, 0, 7, 1, 0, "", "", "", kMakerWebUrl, 4, 4},  // multicast sends MPEG4-GENERIC only
      {3, 0, 0, 0, 0, "host.example", "ann", "pw", "http://site.example/", 0, 0},
      {4, 0, 0, 0, 0, "host.example", "ann", "pw", "http://site.example/", 0, 0},
      {5, 0, 0, 0, 0, "host.example", "ann", "pw", "http://site.example/", 0, 0},
      {6, 0, 0, 0, 0, "host.example", "ann", "pw", "http://site.example/", 0, 0},
  };
  for (const auto& e : table) {
    SCOPED_TRACE("method " + std::to_string(e.method));
    s.streamMethod = e.method;
    // Reset each round because the end of the loop sets rtspType to 1.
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
  // For the HTTP methods isPublic follows directoryListing, which was 0 in the table rows.
  s.streamMethod = 5;
  s.directoryListing = 1;
  EXPECT_EQ(BuildStreamParams(s).isPublic, 1);
  // 7 lies past the last method, so no method is chosen.
  s.streamMethod = 7;
  EXPECT_EQ(BuildStreamParams(s).method, StreamMethod::kNone);
}

// Every text for a server goes out as UTF-8; the host is the URL's host
// only; the title is valid UTF-8 and bounded.
TEST(StreamParamsBuilderTest, TextsAreUtf8AndTheHostIsTheUrlsHost) {
  LiveSettings s;
  s.streamMethod = 5;
  // The host is the text between the scheme and the port, although the path holds further
  // scheme-like text.
  s.url = u"http://a.example:9000/uvox://rtsp://b";
  s.streamName = u"Radio Caf\u00e9 \u2013 \u00dc";
  s.streamDescription = u"\u00c9t\u00e9";
  s.genre = u"M\u00fcsik";
  s.streamUrl = u"http://caf\u00e9.example/";
  s.user = u"\u00fcser";
  s.password = u"p\u00e4\u00df\u20ac";
  s.filename = u"my stream\u00e9";
  // The invalid byte 0xFF is replaced by U+FFFD, sent as EF BF BD.
  s.title = "bad \xff byte";
  const StreamParams p = BuildStreamParams(s);
  EXPECT_EQ(p.server, "a.example");
  EXPECT_EQ(p.streamName, "Radio Caf\xC3\xA9 \xE2\x80\x93 \xC3\x9C");
  EXPECT_EQ(p.description, "\xC3\x89t\xC3\xA9");
  EXPECT_EQ(p.genre, "M\xC3\xBCsik");
  EXPECT_EQ(p.webUrl, "http://caf\xC3\xA9.example/");
  EXPECT_EQ(p.user, "\xC3\xBCser");
  EXPECT_EQ(p.password, "p\xC3\xA4\xC3\x9F\xE2\x82\xAC");
  EXPECT_EQ(p.fileName, "my stream\xC3\xA9");
  EXPECT_EQ(p.title, "bad \xEF\xBF\xBD byte");
  // A 5000-byte title is cut to exactly kMaxSentTitleBytes.
  s.title = std::string(5000, 'x');
  EXPECT_EQ(BuildStreamParams(s).title.size(), kMaxSentTitleBytes);
}

// Each reads the number at the start of the text, giving 0 when the text has none.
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
