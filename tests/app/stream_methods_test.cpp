// What every caller learns about a stream method from the method table:
// the family and the session, the texts of the displays, the page rules,
// the payload sent, the headless destination line, and what --set does
// when it changes the method.

#include <gtest/gtest.h>

#include <atomic>

#include "app/display_texts.hpp"
#include "app/encoder_controller.hpp"
#include "app/headless.hpp"
#include "app/options_rules.hpp"
#include "app/rtp_stream_session.hpp"
#include "app/settings_commands.hpp"
#include "app/stream_params_builder.hpp"
#include "core/result_codes.hpp"
#include "core/stream_method.hpp"
#include "pipeline/test_support.hpp"
#include "rtp_out/multicast_sender.hpp"
#include "rtp_out/rtp_session.hpp"
#include "settings/memory_settings_store.hpp"
#include "settings/settings_store.hpp"

namespace vantrel {
namespace {

TEST(StreamMethodTable, WhatEachMethodTellsItsCallers) {
  struct Row {
    int method;
    bool http;
    const char *listText, *serverType, *protocol, *protocolWithLatm;
    bool titles, tls;
    const char16_t *url, *file;  // the page's rewrites of "http://h uvox://h rtsp://h" and "a.sdp b.aac"
    int transportWithLatm;       // the encoder transport with "RTSP Type" 1
    const char* destination;     // URL http://127.0.0.1, Port 8000, Filename "live", TTL 1
  };
  const Row rows[] = {
      {0, false, "RTSP/RTP - Unicast (Remote)", "Unicast", "RTP [MPEG4]", "RTP [LATM]", false, false,
       u"rtsp://h rtsp://h rtsp://h", u"a.sdp b.sdp", 2, "Destination: Unicast at rtsp://127.0.0.1:8000/live"},
      {1, false, "RTSP/RTP - Unicast (Local)", "Local Unicast", "RTP [MPEG4]", "RTP [LATM]", false, false,
       u"rtsp://h rtsp://h rtsp://h", u"a.sdp b.sdp", 2, "Destination: Local Unicast at rtsp://127.0.0.1:8000/live"},
      // The multicast output sends MPEG4-GENERIC whatever "RTSP Type" says.
      {2, false, "RTSP/RTP - Multicast", "Multicast", "RTP [MPEG4]", "RTP [MPEG4]", false, false,
       u"http://h uvox://h rtsp://h", u"a.sdp b.aac", 4,
       "Destination: Multicast at random multicast address (RTP to port 8000, TTL 1; a new group each start, named "
       "once on the air)"},
      {3, true, "HTTP/ICY - SHOUTcast (aac)", "SHOUTcast", "HTTP", "HTTP", true, true, u"http://h http://h http://h",
       u"a.sdp b.aac", 0, "Destination: SHOUTcast at http://127.0.0.1:8000 (stream connection to 127.0.0.1:8001)"},
      {4, true, "HTTP/ICY - SHOUTcast (aacp)", "SHOUTcast", "HTTP", "HTTP", true, true, u"http://h http://h http://h",
       u"a.sdp b.aac", 0, "Destination: SHOUTcast at http://127.0.0.1:8000 (stream connection to 127.0.0.1:8001)"},
      {5, true, "HTTP/ICY - Icecast2", "Icecast2", "HTTP", "HTTP", true, true, u"http://h http://h http://h",
       u"a.aac b.aac", 0, "Destination: Icecast2 at http://127.0.0.1:8000/live"},
      {6, true, "HTTP/UVOX - Ultravox 3", "Ultravox 3", "HTTP", "HTTP", true, true, u"uvox://h uvox://h uvox://h",
       u"a.aac b.aac", 0, "Destination: Ultravox 3 at uvox://127.0.0.1:8000/live"},
  };
  ASSERT_EQ(std::size(rows), static_cast<std::size_t>(kStreamMethodCount));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.method);
    const StreamMethodInfo* info = FindStreamMethod(r.method);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(ToInt(info->method), r.method);
    EXPECT_STREQ(info->listText, r.listText);
    EXPECT_EQ(IsHttpFamily(StreamMethodFromInt(r.method)), r.http);

    LiveSettings s;
    s.streamMethod = r.method;
    s.url = u"http://127.0.0.1";
    s.port = 8000;
    s.filename = u"live";
    s.ttl = 1;
    s.rtspType = 1;
    RecomputeDerived(s);
    EXPECT_EQ(s.httpFamily, r.http ? 1 : 0);

    EXPECT_EQ(ServerTypeText(r.method), r.serverType);
    EXPECT_EQ(ProtocolText(r.method, false), r.protocol);
    EXPECT_EQ(ProtocolText(r.method, true), r.protocolWithLatm);

    EXPECT_EQ(MetadataAllowedFor(r.method), r.titles);
    EXPECT_EQ(TlsFieldsFor(r.method), r.tls);
    EXPECT_EQ(RelayedMethodFor(r.method), r.http ? r.method : 0);
    EXPECT_EQ(RewriteUrlScheme(r.method, u"http://h uvox://h rtsp://h"), r.url);
    EXPECT_EQ(RewriteFilenameExtension(r.method, u"a.sdp b.aac"), r.file);

    const StreamParams p = BuildStreamParams(s);
    EXPECT_EQ(p.method, StreamMethodFromInt(r.method));
    EXPECT_EQ(p.transportType, r.transportWithLatm);

    EXPECT_EQ(DestinationLine(s, EncoderController::StreamAddressText(s)), r.destination);
  }
}

TEST(StreamMethodTable, NumbersOutsideTheTable) {
  for (const int n : {-1, kStreamMethodCount, 100}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(FindStreamMethod(n), nullptr);
    EXPECT_FALSE(IsHttpFamily(StreamMethodFromInt(n)));
    EXPECT_EQ(ServerTypeText(n), "");
    EXPECT_EQ(ProtocolText(n, true), "");
    EXPECT_EQ(ServerFieldsFor(n), ServerFieldStates{});
    EXPECT_FALSE(MetadataAllowedFor(n));
    EXPECT_FALSE(StreamDescFieldsFor(n).has_value());
    LiveSettings s;
    s.streamMethod = n;
    EXPECT_EQ(BuildStreamParams(s).method, StreamMethod::kNone);
    EXPECT_EQ(EncoderController::StreamAddressText(s), "");
  }
  // Files and the store bend anything past the last method to the last one.
  struct Clamp {
    int in, out;
  } clamps[] = {{0, 0}, {6, 6}, {7, 6}, {-1, 6}, {2147483647, 6}};
  for (const Clamp& c : clamps) EXPECT_EQ(ClampStreamMethod(c.in), c.out) << c.in;
}

// An RTSP address without its port (554) leaves the connection to say.
TEST(StreamMethodTable, DestinationNamesAConnectionTheAddressLeavesOut) {
  LiveSettings s;
  s.streamMethod = 0;
  s.url = u"rtsp://[::1]";
  s.port = 554;
  s.filename = u"live.sdp";
  RecomputeDerived(s);
  EXPECT_EQ(DestinationLine(s, EncoderController::StreamAddressText(s)),
            "Destination: Unicast at rtsp://[::1]/live.sdp (RTSP connection to [::1]:554)");
  s.streamMethod = 3;
  s.url = u"https://[::1]";
  s.port = 8000;
  RecomputeDerived(s);
  EXPECT_EQ(DestinationLine(s, EncoderController::StreamAddressText(s)),
            "Destination: SHOUTcast at https://[::1]:8000 (stream connection to [::1]:8001)");
}

// --set "Stream Method=N" rewrites the file name's extension and the URL's
// scheme as the Destination Server page does on a method change, unless
// the same command gives them.
TEST(StreamMethodTable, SetMethodFollowsThePageRules) {
  struct Case {
    int storedMethod;
    std::vector<std::pair<std::string, std::string>> sets;
    std::u16string filename, url;
  };
  const std::vector<Case> cases = {
      {0, {{"Stream Method", "5"}}, u"stream.aac", u"http://stream.example.com"},
      {0, {{"Stream Method", "6"}}, u"stream.aac", u"uvox://stream.example.com"},
      {0, {{"Stream Method", "5"}, {"Filename", "live.sdp"}}, u"live.sdp", u"http://stream.example.com"},
      {0, {{"Filename", "live.sdp"}, {"Stream Method", "5"}}, u"live.sdp", u"http://stream.example.com"},
      {0, {{"Stream Method", "5"}, {"URL", "rtsp://stream.example.com"}}, u"stream.aac", u"rtsp://stream.example.com"},
      {0, {{"Stream Method", "0"}}, u"stream.sdp", u"rtsp://stream.example.com"},  // no change
      {0, {{"Stream Method", "2"}}, u"stream.sdp", u"rtsp://stream.example.com"},  // multicast leaves both
      {0, {{"Stream Method", "3"}}, u"stream.sdp", u"http://stream.example.com"},  // SHOUTcast has no mount
      {5, {{"Stream Method", "0"}}, u"stream.sdp", u"rtsp://stream.example.com"},
      {5, {{"Port", "8000"}}, u"stream.aac", u"http://stream.example.com"},  // the stored pair stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.storedMethod);
    MemorySettingsStore store;
    LiveSettings stored;
    stored.streamMethod = c.storedMethod;
    stored.filename = RewriteFilenameExtension(c.storedMethod, stored.filename);
    stored.url = RewriteUrlScheme(c.storedMethod, stored.url);
    SaveRegistrySettings(store, stored);
    CommandLine line;
    line.overrides = c.sets;
    LiveSettings s;
    std::string error;
    ASSERT_EQ(LoadSettingsForCommand(line, &store, s, error), 0) << error;
    EXPECT_EQ(s.filename, c.filename) << c.sets.front().first;
    EXPECT_EQ(s.url, c.url) << c.sets.front().first;
    EXPECT_EQ(s.serverHost, u"stream.example.com");
  }
}

// A stream connection at Port + 1 needs a port below the last one.
TEST(StreamMethodTable, SetRefusesAPortThatLeavesNoSourcePort) {
  struct Case {
    const char *method, *port;
    int rc;
    const char* error;
  } cases[] = {
      {"3", "65535", 2, "\"Port\" 65535 leaves no source port (Port + 1) for SHOUTcast"},
      {"4", "65535", 2, "\"Port\" 65535 leaves no source port (Port + 1) for SHOUTcast"},
      {"4", "65534", 0, ""},
      {"5", "65535", 0, ""},
      {"7", "8000", 2, "\"Stream Method\" must be an integer from 0 to 6, not \"7\""},
  };
  for (const Case& c : cases) {
    CommandLine line;
    line.overrides = {{"Stream Method", c.method}, {"Port", c.port}};
    LiveSettings s;
    std::string error;
    EXPECT_EQ(LoadSettingsForCommand(line, nullptr, s, error), c.rc) << c.method << " " << c.port;
    EXPECT_EQ(error, c.error);
  }
}

// The RTP session starts the output the method's row names, whatever the
// multicast and local-server flags of the block say. Each factory here
// notes its call and makes nothing, so the attempt ends with error 1.
class OutputProbe : public RtpStreamSession {
 public:
  OutputProbe(Key key, MainWindowLink& link) : RtpStreamSession(key, link) {}
  std::atomic<int> rtpOutputs{0};
  std::atomic<int> multicastOutputs{0};

 protected:
  std::unique_ptr<RtpSession> CreateRtpOutput(bool /*latm*/) override {
    ++rtpOutputs;
    return nullptr;
  }
  std::unique_ptr<MulticastSender> CreateMulticastOutput() override {
    ++multicastOutputs;
    return nullptr;
  }
};

TEST(StreamMethodTable, RtpSessionStartsTheOutputOfTheMethod) {
  struct Case {
    StreamMethod method;
    int multicastFlag, localServerFlag;
    int rtpOutputs, multicastOutputs;
  } cases[] = {
      {StreamMethod::kRtpMulticast, 0, 1, 0, 1},
      {StreamMethod::kRtspServer, 1, 0, 1, 0},
      {StreamMethod::kRtspPush, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToInt(c.method));
    test::RecordingLink link;
    auto session = MakeSession<OutputProbe>(link);
    StreamParams p;
    p.method = c.method;
    p.multicast = c.multicastFlag;
    p.localServer = c.localServerFlag;
    p.deviceName = "tone";
    p.transportType = 4;
    ASSERT_EQ(session->Start(p), 0);
    EXPECT_TRUE(link.WaitFor([](const auto& posts) {
      for (const auto& post : posts)
        if (post.kind == 'E') return true;
      return false;
    }));
    session->Stop();
    EXPECT_EQ(link.Codes('E'), std::vector<int>{kErrOutputCreate});
    EXPECT_EQ(session->rtpOutputs.load(), c.rtpOutputs);
    EXPECT_EQ(session->multicastOutputs.load(), c.multicastOutputs);
  }
}

}  // namespace
}  // namespace vantrel
