/*
 * Tests how EncoderController turns engine notices into typed FrontEvent values, and how two front
 * ends show those events. Describe flattens each event into one line with all its fields, so whole
 * event lists compare as string vectors. Running builds a controller with no store and a session
 * that always succeeds, starts it with the chosen method, then clears the events. WindowPanel
 * sends events through FrontPanel's own OnEvent into the panel calls it records. HeadlessLines
 * collects HeadlessPanel's text output with the time prefix removed.
 */
#include "app/front_events.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/encoder_controller.hpp"
#include "app/headless_panel.hpp"
#include "core/result_codes.hpp"

namespace vantrel {
namespace {

// One line per event, with every typed field.
std::string Describe(const FrontEvent& event) {
  // The last branch takes any alternative not named above, which in these tests is ErrorEvent.
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, StageEvent>) {
          // Stages print as numbers: the cases below show kInitEncoder as 0, kConnecting as 1,
          // kInitSound as 2 and kEncoderFormat as 3.
          return "stage:" + std::to_string(static_cast<int>(e.stage));
        } else if constexpr (std::is_same_v<E, OnAirEvent>) {
          return "onair:" + std::to_string(e.titleLine) + ":" + e.title;
        } else if constexpr (std::is_same_v<E, RetryEvent>) {
          return std::string("retry:") + (e.kind == RetryKind::kRtp ? "rtp" : "http") + ":" + e.reason;
        } else if constexpr (std::is_same_v<E, ServerReadyEvent>) {
          return "ready:" + e.localUrl + ":" + std::to_string(e.port);
        } else if constexpr (std::is_same_v<E, MulticastEvent>) {
          return "multicast:" + e.group + ":" + std::to_string(e.port) + ":" + e.sdpPath;
        } else if constexpr (std::is_same_v<E, PlayerEvent>) {
          // The change prints as a number (kConnected 0, kStarted 1, kLeft 3, kFull 5 in these
          // cases), followed by the peer and whether the server was on air.
          return "player:" + std::to_string(static_cast<int>(e.change)) + ":" + e.peer + ":" +
                 std::to_string(e.serverOnAir);
        } else if constexpr (std::is_same_v<E, TitleSentEvent>) {
          return "title:" + e.title;
        } else {
          return "error:" + std::to_string(e.code) + ":" + e.text;
        }
      },
      event);
}

// Keeps the events (and only the events) the controller sends.
class EventPanel : public FrontPanel {
 public:
  void OnEvent(const FrontEvent& event) override {
    events.push_back(Describe(event));
    // `lanUrl` is kept on the side because Describe leaves it out: it depends on this computer's
    // addresses.
    if (const auto* ready = std::get_if<ServerReadyEvent>(&event)) lanUrl = ready->lanUrl;
  }
  // The other panel calls do nothing, so only events are recorded.
  void ShowStatusLine(const std::string&, TextColour) override {}
  void SetScrolling(bool) override {}
  void ShowTime(const std::string&, TextColour) override {}
  void SetAudioMode(int, int, bool, int, int) override {}
  void SetServer(int, bool) override {}
  void SetStreamAddress(const std::string&) override {}
  void SetMeters(int, int, int, int) override {}
  void ShowMessage(const std::string&) override {}
  void SetEncodingState(bool) override {}
  void SetTrayTip(const std::string&) override {}
  void SetTitleField(const std::string&) override {}
  void RebuildOptionsSheet(bool) override {}
  void HideOptionsSheet() override {}

  std::vector<std::string> events;
  std::string lanUrl;
};

class SilentSession : public SessionHandle {
 public:
  int Start(const StreamParams&) override { return 0; }
  int SetTitle(const std::string&) override { return 0; }
  void Stop() override {}
};

class NullLink : public MainWindowLink {
 public:
  void PostLevels(const LevelRecord&) override {}
  void PostRetry(int) override {}
  void PostError(int) override {}
  void PostStatus(int, long, const std::string&) override {}
  void PostTitle(const std::string&) override {}
};

struct Running {
  EventPanel panel;
  NullLink link;
  std::unique_ptr<EncoderController> controller;
  // The file name and title are set so that ready URLs end in "/live" and the title line has known
  // text.
  explicit Running(int method) {
    controller = std::make_unique<EncoderController>(
        panel, nullptr,
        [](const StreamParams&, MainWindowLink&) -> std::unique_ptr<SessionHandle> {
          return std::make_unique<SilentSession>();
        },
        link);
    controller->LoadAtStartup("");
    controller->Settings().streamMethod = method;
    controller->Settings().filename = u"live";
    controller->Settings().title = "Artist - Song";
    controller->Encode();
    // The events caused by starting are cleared; each case sees only what its own notices send.
    panel.events.clear();
  }
};

using Notices = std::function<void(EncoderController&)>;

TEST(FrontEventsTest, EachEngineNoticeBecomesItsTypedEvent) {
  const struct Case {
    const char* what;
    int method;
    Notices notices;
    std::vector<std::string> events;
  } cases[] = {
      {"progress",
       5,
       [](EncoderController& c) {
         // The stages follow the order of the notices, not the order of the status codes.
         c.OnStatus(kStatusInitEncoder, 0, "");
         c.OnStatus(kStatusConnecting, 0, "");
         c.OnStatus(kStatusInitSound, 0, "");
         c.OnStatus(kStatusEncoderFormat, 0, "");
       },
       {"stage:0", "stage:1", "stage:2", "stage:3"}},
      {"HTTP family on air: the title line",
       5,
       [](EncoderController& c) { c.OnStatus(kStatusStreaming, 0, ""); },
       {"onair:1:Artist - Song"}},
      {"RTSP push on air",
       0,
       [](EncoderController& c) { c.OnStatus(kStatusStreaming, 0, "http://ignored/"); },
       {"onair:0:"}},
      {"multicast on air, with its group after the running line",
       2,
       [](EncoderController& c) {
         // The group is reported after the on-air event, even though it was announced before
         // streaming began.
         c.OnMulticast("239.1.2.3", 6000, "/run/user/stream.sdp");
         c.OnStatus(kStatusInitSound, 0, "");
         c.OnStatus(kStatusStreaming, 0, "");
       },
       {"stage:2", "onair:0:", "multicast:239.1.2.3:6000:/run/user/stream.sdp"}},
      {"a retry drops the group of the failed attempt",
       2,
       [](EncoderController& c) {
         // The group from before the retry is dropped, so going on air again sends no multicast
         // event.
         c.OnMulticast("239.1.2.3", 6000, "");
         c.OnRetryDetail("no route to the group");
         c.OnRetry(kRetryRtp);
         c.OnStatus(kStatusStreaming, 0, "");
       },
       {"retry:rtp:no route to the group", "onair:0:"}},
      {"retry with its reason, then one without",
       4,
       [](EncoderController& c) {
         // The detail goes with the next retry only: the second retry has an empty reason.
         c.OnRetryDetail("refused: \"HTTP/1.0 401 Unauthorized\"");
         c.OnRetry(kRetryHttp);
         c.OnRetry(kRetryHttp);
       },
       {"retry:http:refused: \"HTTP/1.0 401 Unauthorized\"", "retry:http:"}},
      {"internal server ready on the port it listens on",
       1,
       [](EncoderController& c) {
         // For method 1, the ready event comes once streaming starts, with the port from the
         // listening status.
         c.OnStatus(kStatusServerListening, 8555, "");
         c.OnStatus(kStatusStreaming, 0, "");
       },
       {"ready:rtsp://127.0.0.1:8555/live:8555"}},
      {"players before and while the server is on air",
       1,
       [](EncoderController& c) {
         // A player event carries whether the server was on air at that moment: 0 before the ready
         // event, 1 after it.
         c.OnPlayer(PlayerChange::kConnected, "127.0.0.1:40000");
         c.OnStatus(kStatusServerListening, 8555, "");
         c.OnStatus(kStatusStreaming, 0, "");
         c.OnPlayer(PlayerChange::kStarted, "127.0.0.1:40000");
         c.OnPlayer(PlayerChange::kFull, "127.0.0.1:40002");
         c.OnPlayer(PlayerChange::kLeft, "127.0.0.1:40000");
       },
       {"player:0:127.0.0.1:40000:0", "ready:rtsp://127.0.0.1:8555/live:8555", "player:1:127.0.0.1:40000:1",
        "player:5:127.0.0.1:40002:1", "player:3:127.0.0.1:40000:1"}},
      {"players after the stop are still told",
       1,
       [](EncoderController& c) {
         // Without a listening status, the ready event uses port 554. After Stop, a late status is
         // dropped, but a player leaving is still reported, now with the server off air.
         c.OnStatus(kStatusStreaming, 0, "");
         c.Stop();
         c.OnStatus(kStatusStreaming, 0, "");  // late: no event
         c.OnPlayer(PlayerChange::kLeft, "127.0.0.1:40000");
       },
       {"ready:rtsp://127.0.0.1:554/live:554", "player:3:127.0.0.1:40000:0"}},
      {"title sent", 5, [](EncoderController& c) { c.OnTitlePublished("Next - Song"); }, {"title:Next - Song"}},
      {"error", 5, [](EncoderController& c) { c.OnError(kErrSoundOpen); }, {"error:10:Unable to open sound device"}},
  };
  for (const Case& c : cases) {
    // Each case gets a new controller so no state carries over from one case to the next.
    Running run(c.method);
    c.notices(*run.controller);
    EXPECT_EQ(run.panel.events, c.events) << c.what;
  }
}

// Players elsewhere are named the address they reach: this computer's, never
// a loopback alias.
TEST(FrontEventsTest, ServerReadyNamesNoLoopbackAddressForOtherMachines) {
  Running run(1);
  run.controller->OnStatus(kStatusServerListening, 8555, "");
  run.controller->OnStatus(kStatusStreaming, 0, "");
  ASSERT_EQ(run.panel.events.size(), 1u);
  // `lanUrl` is empty when no other address is found; then only the single event is checked.
  if (!run.panel.lanUrl.empty()) {
    EXPECT_EQ(run.panel.lanUrl.rfind("rtsp://", 0), 0u) << run.panel.lanUrl;
    EXPECT_EQ(run.panel.lanUrl.rfind("rtsp://127.", 0), std::string::npos) << run.panel.lanUrl;
    EXPECT_NE(run.panel.lanUrl.find(":8555/live"), std::string::npos) << run.panel.lanUrl;
  }
}

// The window's rendering: the status line and the address display in the
// window's words.
class WindowPanel : public EventPanel {
 public:
  // Calls FrontPanel's OnEvent instead of EventPanel's, so events become the panel calls recorded
  // below and are not described.
  void OnEvent(const FrontEvent& event) override { FrontPanel::OnEvent(event); }
  void ShowStatusLine(const std::string& text, TextColour colour) override {
    shown.push_back("status:" + text + (colour == TextColour::Running ? ":running" : ":status"));
  }
  void SetScrolling(bool on) override { shown.push_back(on ? "scroll:on" : "scroll:off"); }
  void SetStreamAddress(const std::string& text) override { shown.push_back("address:" + text); }
  std::vector<std::string> shown;
};

// A server full event adds a note to "Server is ready". A player leaving shows nothing while the
// server is off air. A sent title stops scrolling, shows the title, then starts scrolling again.
// An error makes none of these three calls.
TEST(FrontEventsTest, TheWindowShowsEachKindInItsWords) {
  const struct Case {
    FrontEvent event;
    std::vector<std::string> shown;
  } cases[] = {
      {StageEvent{SessionStage::kInitEncoder}, {"status:Initializing encoder:status"}},
      {StageEvent{SessionStage::kConnecting}, {"status:Connecting to remote server...:status"}},
      {StageEvent{SessionStage::kInitSound}, {"status:Initializing sound device:status"}},
      {StageEvent{SessionStage::kEncoderFormat}, {"status:Setting Encoder Format:status"}},
      {OnAirEvent{true, "A - B"}, {"status:A - B:running", "scroll:on"}},
      {OnAirEvent{false, {}}, {"status:Connected:running"}},
      {RetryEvent{RetryKind::kHttp, "refused"}, {"status:Retrying: HTTP over TCP connection failed.:status"}},
      {RetryEvent{RetryKind::kRtp, ""}, {"status:Retrying: RTP over TCP connection failed.:status"}},
      {ServerReadyEvent{"rtsp://127.0.0.1:8555/live", 8555, ""}, {"status:Server is ready:running"}},
      {MulticastEvent{"239.1.2.3", 6000, "/x.sdp"}, {"address:Multicast Address: 239.1.2.3:6000"}},
      {PlayerEvent{PlayerChange::kFull, "127.0.0.1:1", true},
       {"status:Server is ready (server full: a player was turned away):running"}},
      {PlayerEvent{PlayerChange::kLeft, "127.0.0.1:1", true}, {"status:Server is ready:running"}},
      {PlayerEvent{PlayerChange::kLeft, "127.0.0.1:1", false}, {}},
      {TitleSentEvent{"C - D"}, {"scroll:off", "status:C - D:running", "scroll:on"}},
      {ErrorEvent{10, "Unable to open sound device"}, {}},
  };
  for (const Case& c : cases) {
    WindowPanel window;
    window.OnEvent(c.event);
    EXPECT_EQ(window.shown, c.shown) << Describe(c.event);
  }
}

// The headless front end: the text after each line's elapsed time.
std::vector<std::string> HeadlessLines(const std::vector<FrontEvent>& events) {
  std::ostringstream out;
  HeadlessPanel panel(out, nullptr);
  for (const FrontEvent& e : events) panel.OnEvent(e);
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) {
    const auto end = line.find("] ");
    lines.push_back(end == std::string::npos ? line : line.substr(end + 2));
  }
  return lines;
}

// An on-air event with a title writes "Connected" and then the title, and writes no second line
// for an empty title. A ready event adds the other-machines line only when that URL is known, and
// the listen hint always uses the local URL. An error writes no line to this stream.
TEST(FrontEventsTest, HeadlessWritesEachKindAsLines) {
  const struct Case {
    std::vector<FrontEvent> events;
    std::vector<std::string> lines;
  } cases[] = {
      {{StageEvent{SessionStage::kConnecting}}, {"Connecting to remote server..."}},
      {{OnAirEvent{true, "A - B"}}, {"Connected", "A - B"}},
      {{OnAirEvent{true, ""}}, {"Connected"}},
      {{OnAirEvent{false, {}}, MulticastEvent{"239.1.2.3", 6000, "/run/x.sdp"}},
       {"Connected", "Multicast Address: 239.1.2.3:6000", "Session description: /run/x.sdp"}},
      {{MulticastEvent{"239.1.2.3", 6000, ""}}, {"Multicast Address: 239.1.2.3:6000"}},
      {{ServerReadyEvent{"rtsp://127.0.0.1:8555/live", 8555, "rtsp://192.0.2.7:8555/live"}},
       {"Server is ready: rtsp://127.0.0.1:8555/live", "Players on other machines open rtsp://192.0.2.7:8555/live",
        "Listen with: ffplay -nodisp rtsp://127.0.0.1:8555/live"}},
      {{ServerReadyEvent{"rtsp://127.0.0.1:8555/live", 8555, ""}},
       {"Server is ready: rtsp://127.0.0.1:8555/live", "Listen with: ffplay -nodisp rtsp://127.0.0.1:8555/live"}},
      {{PlayerEvent{PlayerChange::kLeft, "127.0.0.1:5000", false},
        PlayerEvent{PlayerChange::kRefused, "127.0.0.1:5001", true}},
       {"Player left: 127.0.0.1:5000", "Player refused (wrong user name or password): 127.0.0.1:5001"}},
      {{TitleSentEvent{"C - D"}}, {"C - D"}},
      {{ErrorEvent{10, "Unable to open sound device"}}, {}},
      // A retry that repeats is told three times, then its progress texts
      // stay quiet until the stream is on air again.
      {{RetryEvent{RetryKind::kHttp, "refused"}, RetryEvent{RetryKind::kHttp, "refused"},
        RetryEvent{RetryKind::kHttp, "refused"}, StageEvent{SessionStage::kConnecting},
        RetryEvent{RetryKind::kHttp, "refused"}, OnAirEvent{false, {}}, StageEvent{SessionStage::kConnecting}},
       {"Retrying: HTTP over TCP connection failed. (refused)", "Retrying: HTTP over TCP connection failed. (refused)",
        "Retrying: HTTP over TCP connection failed. (refused)",
        "The same retry keeps repeating; one summary line a minute from now on.", "Connected",
        "Connecting to remote server..."}},
      {{RetryEvent{RetryKind::kRtp, ""}}, {"Retrying: RTP over TCP connection failed."}},
  };
  for (const Case& c : cases) {
    std::string what;
    // The failure message lists the described events of the case, so a failing case can be told
    // apart.
    for (const auto& e : c.events) what += Describe(e) + " ";
    EXPECT_EQ(HeadlessLines(c.events), c.lines) << what;
  }
}

}  // namespace
}  // namespace vantrel
