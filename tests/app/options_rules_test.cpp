/*
 * Checks the pure rules behind the options pages: parsing integer fields, which server fields each
 * stream method enables, rewriting URL schemes and file extensions, method switches, apply-time
 * checks, stream-description and metadata controls, IPv4 text, choosing an audio input, and the
 * machine's own address. The tests hold no state between them. Each one builds plain LiveSettings
 * or page-value structs, calls a rule, and compares the result. Most follow the path the pages
 * use: read the settings into page values (ServerStateFrom, MetadataValuesFrom, AudioValuesFrom),
 * edit them, then apply them back into LiveSettings.
 */
#include "app/options_rules.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QHostInfo>

#include "app/host_address.hpp"

namespace vantrel {
namespace {

TEST(OptionsRulesIntegers, ReadsNumbersAndNamesTheRange) {
  struct Case {
    std::u16string text;
    bool parsed;
    int value;
  };
  // Surrounding spaces and a leading sign are accepted, and so are the exact 32-bit limits.
  // Overflow, trailing junk, inner spaces and a non-ASCII digit are all rejected. The minimum is
  // written as -2147483647 - 1 so the expression stays an int.
  const Case cases[] = {
      {u"42", true, 42},
      {u" -7 ", true, -7},
      {u"+5", true, 5},
      {u"2147483647", true, 2147483647},
      {u"-2147483648", true, -2147483647 - 1},
      {u"2147483648", false, 99},
      {u"", false, 99},
      {u"12a", false, 99},
      {u"-", false, 99},
      {u"1 2", false, 99},
      {u"٣", false, 99},
  };
  for (const auto& c : cases) {
    // The 99 sentinel shows that a failed parse leaves the target untouched, and every failure
    // gives the same message.
    int value = 99;
    const IntFieldResult r = ReadIntField(c.text, value);
    EXPECT_EQ(r.parsed, c.parsed) << std::string(c.text.begin(), c.text.end());
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(r.message, c.parsed ? "" : "Please enter an integer.");
  }
  int ttl = 0;
  // The range overload still stores the number and reports parsed. Only its message names the
  // range, so callers must check the message as well as parsed.
  IntFieldResult r = ReadIntField(u"300", ttl, 0, 255);
  EXPECT_TRUE(r.parsed);
  EXPECT_EQ(ttl, 300) << "an out-of-range number is still stored";
  EXPECT_EQ(r.message, "Please enter an integer between 0 and 255.");
  r = ReadIntField(u"255", ttl, 0, 255);
  EXPECT_EQ(r.message, "");
}

// Rows are stream methods 0 to 6 in order, and the columns follow the comment above.
TEST(OptionsRulesServer, EnabledFieldsPerMethod) {
  // filename url port user password website dirlisting ttl payload
  const ServerFieldStates expected[] = {
      {true, true, true, true, true, false, false, false, true},
      {true, false, false, true, true, false, false, false, true},
      {false, false, true, false, false, false, false, true, true},
      {false, true, true, false, true, true, true, false, false},
      {false, true, true, false, true, true, true, false, false},
      {true, true, true, false, true, true, true, false, false},
      {true, true, true, true, true, true, true, false, false},
  };
  // expected is indexed by method, so the table needs one row for each of the kStreamMethodCount
  // methods.
  for (int m = 0; m < kStreamMethodCount; ++m) EXPECT_EQ(ServerFieldsFor(m), expected[m]) << m;
}

// Every match is replaced, not only a prefix; for example, "x.aac.aac" becomes "x.sdp.sdp" for
// method 0. Methods 0 and 1 give rtsp and .sdp, while method 2 changes nothing. Methods 3 and 4
// give http but keep the extension, method 5 gives http and .aac, and method 6 gives uvox and
// .aac.
TEST(OptionsRulesServer, RewritesEveryOccurrenceOfSchemeAndExtension) {
  struct Case {
    int method;
    std::u16string url, expectUrl, file, expectFile;
  };
  const Case cases[] = {
      {0, u"http://a/http://b uvox://c", u"rtsp://a/rtsp://b rtsp://c", u"x.aac.aac", u"x.sdp.sdp"},
      {1, u"uvox://h", u"rtsp://h", u"s.aac", u"s.sdp"},
      {2, u"http://h", u"http://h", u"s.aac", u"s.aac"},
      {3, u"rtsp://h uvox://h", u"http://h http://h", u"s.sdp", u"s.sdp"},
      {4, u"rtsp://h", u"http://h", u"s.sdp", u"s.sdp"},
      {5, u"rtsp://h", u"http://h", u"s.sdp/t.sdp", u"s.aac/t.aac"},
      {6, u"rtsp://h http://h", u"uvox://h uvox://h", u"s.sdp", u"s.aac"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RewriteUrlScheme(c.method, c.url), c.expectUrl) << c.method;
    EXPECT_EQ(RewriteFilenameExtension(c.method, c.file), c.expectFile) << c.method;
  }
}

TEST(OptionsRulesServer, MethodChangesSwapPortsAndKeepTheUrl) {
  LiveSettings s;  // method 0, rtsp URL, port 554
  ServerPageState st = ServerStateFrom(s);
  // Method 1 builds its URL from this local address, as the second step shows.
  st.localAddress = LocalServerAddress("192.0.2.7");

  // Switching to method 3 drops the typed URL and loads the HTTP family's URL, port 8000 and
  // httpMode 1.
  st.values.method = 3;
  st.values.url = u"rtsp://typed-but-dropped";
  ServerMethodChanged(st);
  EXPECT_EQ(st.values.url, u"http://stream.example.com");
  EXPECT_EQ(st.values.port, 8000);
  EXPECT_EQ(st.httpMode, 1);

  st.values.port = 8010;  // an edit survives the round trip through the RTP family
  st.values.method = 1;
  ServerMethodChanged(st);
  EXPECT_EQ(st.values.url, u"rtsp://192.0.2.7");
  EXPECT_EQ(st.values.port, 554);
  EXPECT_EQ(st.httpMode, 0);

  st.values.method = 0;
  ServerMethodChanged(st);
  EXPECT_EQ(st.values.url, u"rtsp://stream.example.com");

  // Method 2 is skipped as a source, so the step 2 to 6 restores the URL and port remembered
  // before method 2.
  st.values.method = 2;  // multicast neither rewrites nor remembers
  ServerMethodChanged(st);
  st.values.method = 6;
  ServerMethodChanged(st);
  EXPECT_EQ(st.values.url, u"uvox://stream.example.com");
  EXPECT_EQ(st.values.port, 8010);
}

TEST(OptionsRulesServer, ApplyChecksMulticastPortAndTtl) {
  struct Case {
    int method, port, ttl;
    ServerApplyCheck expect;
    int portAfter, ttlAfter;
  };
  // For method 2, an odd, low or negative port is rejected and reset to 6000. A TTL outside 0 to
  // 255 is reset to 1 for any method. Method 0 never checks the port, and a call reports only one
  // failure.
  const Case cases[] = {
      {2, 6001, 1, ServerApplyCheck::MulticastPort, 6000, 1},  {2, 5000, 1, ServerApplyCheck::MulticastPort, 6000, 1},
      {2, -6000, 1, ServerApplyCheck::MulticastPort, 6000, 1}, {2, 6000, 1, ServerApplyCheck::Ok, 6000, 1},
      {2, 6000, 300, ServerApplyCheck::Ttl, 6000, 1},          {2, 6002, 255, ServerApplyCheck::Ok, 6002, 255},
      {0, 5001, -1, ServerApplyCheck::Ttl, 5001, 1},           {3, 5001, 0, ServerApplyCheck::Ok, 5001, 0},
  };
  for (const auto& c : cases) {
    ServerPageValues v;
    v.method = c.method;
    v.port = c.port;
    v.ttl = c.ttl;
    EXPECT_EQ(CheckServerApply(v), c.expect) << c.method << " " << c.port << " " << c.ttl;
    EXPECT_EQ(v.port, c.portAfter);
    EXPECT_EQ(v.ttl, c.ttlAfter);
  }
}

TEST(OptionsRulesServer, ApplySetsTheFamilyFlagAndServerHost) {
  LiveSettings s;
  ServerPageValues v = ServerStateFrom(s).values;
  v.method = 5;
  v.url = u"http://icecast.example.org/http://x";
  ApplyServerPage(s, v, 1);
  EXPECT_EQ(s.streamMethod, 5);
  EXPECT_EQ(s.httpFamily, 1);
  EXPECT_EQ(s.serverHost, u"icecast.example.org");
}

// Each method maps to an optional set of four field flags, and method 6 has none. RelayedMethodFor
// maps 1 to 0 and leaves 6 as 6.
TEST(OptionsRulesStreamDesc, FieldsPerRelayedMethodAndUtf8Title) {
  using A = std::array<bool, 4>;
  EXPECT_EQ(StreamDescFieldsFor(0), (A{true, true, false, false}));
  EXPECT_EQ(StreamDescFieldsFor(2), (A{true, true, false, false}));
  EXPECT_EQ(StreamDescFieldsFor(3), (A{true, false, true, true}));
  EXPECT_EQ(StreamDescFieldsFor(4), (A{true, false, true, true}));
  EXPECT_EQ(StreamDescFieldsFor(5), (A{true, true, true, true}));
  EXPECT_FALSE(StreamDescFieldsFor(6).has_value());
  EXPECT_EQ(RelayedMethodFor(1), 0);
  EXPECT_EQ(RelayedMethodFor(6), 6);

  LiveSettings s;
  StreamDescValues v = StreamDescValuesFrom(s);
  // The title includes a character outside the 16-bit range, to check that surrogate pairs become
  // four-byte UTF-8 and come back unchanged.
  v.title = u"Sigur R\u00f3s \u2013 \u00c1 \U0001F3B5";
  ApplyStreamDescPage(s, v);
  EXPECT_EQ(s.title, "Sigur R\xc3\xb3s \xe2\x80\x93 \xc3\x81 \xf0\x9f\x8e\xb5");
  EXPECT_EQ(StreamDescValuesFrom(s).title, v.title);
}

TEST(OptionsRulesMetadata, StatesFollowTheAllowedFlagAndSource) {
  MetadataPageValues v;
  v.allowed = 0;
  v.enabled = 1;
  // When allowed is 0, all seven controls are off whatever the other flags say, and enforcing
  // clears enabled.
  EXPECT_EQ(MetadataStatesFor(v, true), (MetadataControlStates{false, false, false, false, false, false, false}));
  MetadataEnforceAllowed(v);
  EXPECT_EQ(v.enabled, 0);

  v.allowed = 1;
  v.enabled = 1;
  MetadataEnforceAllowed(v);
  EXPECT_EQ(v.enabled, 1);
  EXPECT_EQ(MetadataStatesFor(v, false), (MetadataControlStates{true, true, true, true, true, true, false}));
  // Choosing the local-broadcast source clears the localBroadcast flag, and the last control turns
  // on only when the second argument is true.
  v.source = kLocalBroadcastSource;
  v.localBroadcast = 1;
  MetadataSourceChosen(v);
  EXPECT_EQ(v.localBroadcast, 0);
  EXPECT_EQ(MetadataStatesFor(v, true), (MetadataControlStates{true, true, false, false, false, true, true}));
}

TEST(OptionsRulesMetadata, PanelsMergeOnlyTheirOwnFields) {
  // The list is indexed by source number: source 2 has no panel, and sources 3 and 4 share the
  // Simian panel.
  const MetadataPanel panels[] = {MetadataPanel::File,   MetadataPanel::Broadcast, MetadataPanel::None,
                                  MetadataPanel::Simian, MetadataPanel::Simian,    MetadataPanel::Otsdj,
                                  MetadataPanel::Nexgen};
  for (int src = 0; src < kMetadataSourceCount; ++src) EXPECT_EQ(MetadataPanelFor(src), panels[src]);

  const LiveSettings defaults;
  MetadataPanelValues p;
  p.fileLocation = u"/tmp/t.txt";
  p.channelId = 9;
  p.comPort = 4;
  p.otsdjServer = u"http://o";
  p.otsdjPort = 81;
  p.nexgenClientIp = 0x7F000001;
  p.nexgenServerPort = 9000;

  // A merge copies only the chosen panel's fields. The rest keep their defaults, such as the empty
  // file location, otsdjPort 80 and comPort 1.
  MetadataPageValues v = MetadataValuesFrom(defaults);
  ASSERT_EQ(MergeMetadataPanel(v, MetadataPanel::Simian, p), MetadataApplyCheck::Ok);
  EXPECT_EQ(v.comPort, 4);
  EXPECT_EQ(v.fileLocation, u"");
  EXPECT_EQ(v.otsdjPort, 80);

  v = MetadataValuesFrom(defaults);
  ASSERT_EQ(MergeMetadataPanel(v, MetadataPanel::Nexgen, p), MetadataApplyCheck::Ok);
  EXPECT_EQ(v.nexgenClientIp, 0x7F000001);
  EXPECT_EQ(v.nexgenServerPort, 9000);
  EXPECT_EQ(v.comPort, 1);

  v = MetadataValuesFrom(defaults);
  // Channel ids outside 0 to 255 are rejected, and sourceBroadcastId stays at its default of 1.
  // The file panel refuses an empty location.
  p.channelId = 256;
  EXPECT_EQ(MergeMetadataPanel(v, MetadataPanel::Broadcast, p), MetadataApplyCheck::ChannelIdRange);
  p.channelId = -1;
  EXPECT_EQ(MergeMetadataPanel(v, MetadataPanel::Broadcast, p), MetadataApplyCheck::ChannelIdRange);
  EXPECT_EQ(v.sourceBroadcastId, 1);
  p.fileLocation.clear();
  EXPECT_EQ(MergeMetadataPanel(v, MetadataPanel::File, p), MetadataApplyCheck::NoFileLocation);
}

TEST(OptionsRulesMetadata, Ipv4TextRoundTrip) {
  // The first octet is the high byte: 167772414 is 0x0A0000FE, which gives 10.0.0.254.
  EXPECT_EQ(Ipv4Text(167772414), u"10.0.0.254");
  EXPECT_EQ(Ipv4Text(static_cast<int>(0xC0A80A01u)), u"192.168.10.1");
  struct Case {
    std::u16string text;
    std::optional<int> expect;
  };
  // All ones parses to -1. An empty part counts as 0, missing trailing parts are 0, and "" gives
  // 0. An octet above 255, a fifth part, a non-digit or more than three digits yields nullopt.
  const Case cases[] = {
      {u"10.0.0.254", 167772414},
      {u"255.255.255.255", -1},
      {u"10..0.1", 0x0A000001},
      {u"10.1", 0x0A010000},
      {u"", 0},
      {u"256.0.0.1", std::nullopt},
      {u"1.2.3.4.5", std::nullopt},
      {u"1.2.3.x", std::nullopt},
      {u"0001.2.3.4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIpv4(c.text), c.expect) << std::string(c.text.begin(), c.text.end());
}

// The address must parse as dotted IPv4 and be among the resolved addresses of this host's own
// name. When that lookup finds no IPv4 address, the function must return "".
TEST(HostAddress, IsOneOfThisMachinesIpv4Addresses) {
  const std::string address = FirstIpv4Address();
  const QHostInfo info = QHostInfo::fromName(QHostInfo::localHostName());
  bool hasIpv4 = false;
  for (const QHostAddress& a : info.addresses()) hasIpv4 = hasIpv4 || a.protocol() == QAbstractSocket::IPv4Protocol;
  if (!hasIpv4) {
    EXPECT_EQ(address, "");
    return;
  }
  in_addr parsed{};
  ASSERT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
  EXPECT_TRUE(info.addresses().contains(QHostAddress(QString::fromStdString(address)))) << address;
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

TEST(OptionsRulesAudio, InputIsFoundByItsNameBeforeItsPosition) {
  const std::vector<std::string> names = {"default", "hw:1,0", "pulse:@DEFAULT_MONITOR@", "pulse:studio.monitor",
                                          "tone"};
  struct Case {
    std::string name;
    int portNo;
    std::size_t position;
    bool absent;
  };
  // A matching name gives its index. With an empty name, the stored position is used when it is in
  // range, and 0 otherwise. An unknown name gives 0 and reports it absent.
  const Case cases[] = {
      {"", 1, 1, false},                      // no name yet: the stored position
      {"", 9, 0, false},                      // a position past the end: the default
      {"", -1, 0, false},                     // no position either
      {"pulse:studio.monitor", 0, 3, false},  // the name wins over a position that moved
      {"tone", 2, 4, false},
      {"pulse:gone.monitor", 3, 0, true},  // a saved input that is absent: the default
  };
  for (const Case& c : cases) {
    LiveSettings s;
    s.audioDeviceName = c.name;
    s.audioPortNo = c.portNo;
    // absent starts at the opposite of the expected value, which proves the call writes it in
    // every case.
    bool absent = !c.absent;
    EXPECT_EQ(CaptureDevicePosition(names, s, &absent), c.position) << c.name << " " << c.portNo;
    EXPECT_EQ(absent, c.absent) << c.name;
  }
}

// The page names the input it shows; only a different one is remembered,
// so a saved input replaced by the default for now is kept for later.
TEST(OptionsRulesAudio, ApplyRemembersAnInputThePagePicked) {
  LiveSettings s;
  s.audioDeviceName = "pulse:usb-mic";
  s.captureDevice = "default";
  AudioPageValues v = AudioValuesFrom(s);
  // Applying an unchanged page keeps the saved name even though the page shows "default".
  ApplyAudioPage(s, v);
  EXPECT_EQ(s.audioDeviceName, "pulse:usb-mic");
  // Picking a different input stores its name, device and position together.
  v.devicePos = 2;
  v.captureDevice = "pulse:@DEFAULT_MONITOR@";
  ApplyAudioPage(s, v);
  EXPECT_EQ(s.audioDeviceName, "pulse:@DEFAULT_MONITOR@");
  EXPECT_EQ(s.captureDevice, "pulse:@DEFAULT_MONITOR@");
  EXPECT_EQ(s.audioPortNo, 2);
}

}  // namespace
}  // namespace vantrel
