/*
 * Tests EncoderController with fakes for every part it talks to. RecordingPanel writes each
 * FrontPanel call as a text line, FakeSession notes starts, titles and stops in a FakeSessionLog,
 * and JournalStore notes each integer write. All three also append to one shared journal, so a
 * test can check the order of events across them, such as the session stop coming before the first
 * store write. The controller's clock is a lambda that returns the fixture's `now`, which tests
 * move forward by hand. The `threaded` flag makes the session behave as one whose end arrives
 * later through OnSessionEnded.
 */
#include "app/encoder_controller.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/result_codes.hpp"
#include "settings/memory_settings_store.hpp"
#include "settings/settings_file.hpp"

namespace vantrel {
namespace {

// Writes every call of the controller as one line, in order.
class RecordingPanel : public FrontPanel {
 public:
  // Each entry reads "<kind>:<fields>", with the colour written as a word, so tests can compare
  // whole lines or search by prefix.
  void ShowStatusLine(const std::string& text, TextColour colour) override {
    Add("status:" + text + ":" + Colour(colour));
  }
  void SetScrolling(bool on) override { Add(on ? "scroll:on" : "scroll:off"); }
  void ShowTime(const std::string& text, TextColour colour) override { Add("time:" + text + ":" + Colour(colour)); }
  void SetAudioMode(int bitrate, int codec, bool voice, int rate, int mode) override {
    Add("audio:" + std::to_string(bitrate) + "," + std::to_string(codec) + "," + std::to_string(voice) + "," +
        std::to_string(rate) + "," + std::to_string(mode));
  }
  void SetServer(int method, bool latm) override {
    Add("server:" + std::to_string(method) + "," + std::to_string(latm));
  }
  void SetStreamAddress(const std::string& text) override { Add("address:" + text); }
  void SetMeters(int a, int b, int c, int d) override {
    Add("meters:" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + "," + std::to_string(d));
  }
  void ShowMessage(const std::string& text) override { Add("message:" + text); }
  void SetEncodingState(bool encoding) override { Add(encoding ? "state:encoding" : "state:idle"); }
  void SetTrayTip(const std::string& tip) override { Add("tray:" + tip); }
  void SetTitleField(const std::string& title) override { Add("titlefield:" + title); }
  void RebuildOptionsSheet(bool show) override { Add(show ? "sheet:rebuild+show" : "sheet:rebuild"); }
  void HideOptionsSheet() override { Add("sheet:hide"); }

  std::vector<std::string> events;
  // Set by the fixture so that panel calls land in the same journal as session stops and store
  // writes.
  std::vector<std::string>* shared = nullptr;  // optional common journal

  // Checks for an exact match anywhere in this panel's events.
  bool Has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
  // Searches from the newest entry for the first one that starts with `prefix`; rfind(prefix, 0)
  // == 0 is a starts-with test. It returns an empty string when there is none, which tests use to
  // check that nothing of that kind was shown.
  std::string Last(const std::string& prefix) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->rfind(prefix, 0) == 0) return *it;
    return "";
  }

 private:
  static std::string Colour(TextColour c) {
    switch (c) {
      case TextColour::Idle:
        return "idle";
      case TextColour::Status:
        return "status";
      case TextColour::Running:
        return "running";
      case TextColour::Live:
        return "live";
    }
    // Reached only for a value outside the four named colours.
    return "?";
  }
  void Add(std::string e) {
    // The shared journal is written before the panel's own list.
    if (shared) shared->push_back(e);
    events.push_back(std::move(e));
  }
};

// Lives in the fixture rather than in the session, so the counts survive after the controller
// drops its FakeSession.
struct FakeSessionLog {
  std::vector<StreamParams> started;
  std::vector<std::string> titles;
  int stops = 0;
  bool threaded = false;  // its end comes later, as OnSessionEnded
  int stopRequests = 0;
  std::vector<std::string>* journal = nullptr;
};

class FakeSession : public SessionHandle {
 public:
  explicit FakeSession(FakeSessionLog& log) : log_(log) {}
  int Start(const StreamParams& params) override {
    log_.started.push_back(params);
    return 0;
  }
  int SetTitle(const std::string& title) override {
    log_.titles.push_back(title);
    return 0;
  }
  // Returns true when `threaded` is false. In the tests, a true answer leads to an immediate Stop,
  // and a false one leaves the Stop until OnSessionEnded.
  bool RequestStop() override {
    ++log_.stopRequests;
    return !log_.threaded;
  }
  // Writes "session:stop" to the journal so tests can check that stopping comes before the message
  // box or the store writes.
  void Stop() override {
    ++log_.stops;
    if (log_.journal) log_.journal->push_back("session:stop");
  }

 private:
  FakeSessionLog& log_;
};

// Throws every post away: the tests call the controller's On* handlers directly instead of going
// through the link.
class NullLink : public MainWindowLink {
 public:
  void PostLevels(const LevelRecord&) override {}
  void PostRetry(int) override {}
  void PostError(int) override {}
  void PostStatus(int, long, const std::string&) override {}
  void PostTitle(const std::string&) override {}
};

// A store that also notes each write in the common journal.
class JournalStore : public MemorySettingsStore {
 public:
  std::vector<std::string>* journal = nullptr;
  // Only integer writes are journaled, so the order checks in the shutdown tests rely on an
  // integer write being among the values saved.
  void WriteInt(const std::string& s, const std::string& n, int v) override {
    if (journal) journal->push_back("store:" + n);
    MemorySettingsStore::WriteInt(s, n, v);
  }
};

class ControllerTest : public ::testing::Test {
 protected:
  // Connects the three journal pointers before the controller is built, so nothing is missed from
  // startup on.
  void SetUp() override {
    store.journal = &journal;
    panel.shared = &journal;
    log.journal = &journal;
    controller = std::make_unique<EncoderController>(
        panel, &store,
        [this](const StreamParams&, MainWindowLink&) -> std::unique_ptr<SessionHandle> {
          // The factory returns null while `failCreate` is set, which stands for a session that
          // could not be created.
          if (failCreate) return nullptr;
          return std::make_unique<FakeSession>(log);
        },
        link, [this] { return now; });
    // After startup, the events and the journal are cleared so that each test sees only what its
    // own calls cause.
    controller->LoadAtStartup("");
    controller->FinishStartup();
    panel.events.clear();
    journal.clear();
  }
  // Changes the stream method in the live settings and then starts encoding, so the session gets
  // the new method.
  void StartMethod(int method) {
    controller->Settings().streamMethod = method;
    controller->Encode();
  }

  RecordingPanel panel;
  JournalStore store;
  NullLink link;
  FakeSessionLog log;
  std::vector<std::string> journal;
  bool failCreate = false;
  // Only differences in `now` matter: moving it forward by 75 shows as 00:01:15 on the next tick.
  std::int64_t now = 1'000'000;
  std::unique_ptr<EncoderController> controller;
};

// The text is days, a comma, then two-digit hours, minutes and seconds. For example, 86400 + 3600
// + 60 + 1 = 90061 seconds gives "1, 01:01:01". The day count is not padded, as the 12-day case
// shows.
TEST(ControllerText, ElapsedTime) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  } cases[] = {{0, "0, 00:00:00"},
               {59, "0, 00:00:59"},
               {86400 + 3600 + 60 + 1, "1, 01:01:01"},
               {86400 + 2 * 3600 + 3 * 60 + 4, "1, 02:03:04"},
               {12 * 86400 + 23 * 3600 + 59 * 60 + 59, "12, 23:59:59"}};
  for (const auto& c : cases) EXPECT_EQ(EncoderController::ElapsedText(c.seconds), c.text) << c.seconds;
}

TEST(ControllerText, ErrorTexts) {
  EXPECT_EQ(EncoderController::ErrorText(16),
            "Socket Error: Unable to find available port for the internal TCP/IP server");
  EXPECT_EQ(EncoderController::ErrorText(3), "Fail to setup stream.\nPlease check server type, address, and port.");
  EXPECT_EQ(EncoderController::ErrorText(14), "Uable to start sound device.");
  EXPECT_EQ(EncoderController::ErrorText(0), "Unknow error");
  // Codes 0 and 17 both fall back to the default text.
  EXPECT_EQ(EncoderController::ErrorText(17), "Unknow error");
}

TEST(ControllerText, StreamAddress) {
  LiveSettings s;
  s.url = u"rtsp://media.example:554/x";  // schemes removed wherever they stand
  s.filename = u"live";
  struct Case {
    int method;
    int port;
    std::u16string url;
    const char* text;
  } cases[] = {
      {0, 554, u"rtsp://host.example", "rtsp://host.example/live"},
      {1, 8555, u"rtsp://host.example", "rtsp://127.0.0.1:8555/live"},
      {1, 554, u"rtsp://host.example", "rtsp://127.0.0.1/live"},
      {2, 6000, u"rtsp://host.example", "random multicast address"},
      {3, 8000, u"http://sc.example", "http://sc.example:8000"},
      {5, 8000, u"http://ice.example", "http://ice.example:8000/live"},
      {6, 8100, u"uvox://uv.example", "uvox://uv.example:8100/live"},
  };
  // Method 0 keeps the URL and adds the file name. Method 1 shows the loopback address, with the
  // port left out when it is 554. Method 2 shows a fixed text. Method 3 shows URL and port with no
  // file name. Methods 5 and 6 show URL, port and file name.
  for (const auto& c : cases) {
    s.streamMethod = c.method;
    s.port = c.port;
    s.url = c.url;
    EXPECT_EQ(EncoderController::StreamAddressText(s), c.text) << c.method;
  }
  // When an address is given, method 1 uses it in place of 127.0.0.1.
  s.streamMethod = 1;
  s.port = 8555;
  EXPECT_EQ(EncoderController::StreamAddressText(s, "192.0.2.7"), "rtsp://192.0.2.7:8555/live")
      << "the address players on other machines open";
}

// Method 4 shows the title in the running colour and turns scrolling on; method 0 shows
// "Connected" and never scrolls.
TEST_F(ControllerTest, StatusFourShowsTitleForHttpAndConnectedForRtsp) {
  controller->Settings().title = "Artist - Song";
  StartMethod(4);
  controller->OnStatus(kStatusStreaming, 0, "");
  EXPECT_EQ(panel.Last("status:"), "status:Artist - Song:running");
  EXPECT_EQ(panel.events.back(), "scroll:on");
  controller->Stop();

  panel.events.clear();
  StartMethod(0);
  controller->OnStatus(kStatusStreaming, 0, "");
  EXPECT_EQ(panel.Last("status:"), "status:Connected:running");
  EXPECT_FALSE(panel.Has("scroll:on"));
}

TEST_F(ControllerTest, ProgressTextsUseTheStatusColour) {
  StartMethod(5);
  const std::pair<int, const char*> cases[] = {{1, "Connecting to remote server..."},
                                               {2, "Initializing encoder"},
                                               {3, "Initializing sound device"},
                                               {5, "Setting Encoder Format"}};
  // Progress codes 1, 2, 3 and 5 each show their text in the status colour.
  for (const auto& [code, text] : cases) {
    controller->OnStatus(code, 0, "");
    EXPECT_EQ(panel.Last("status:"), std::string("status:") + text + ":status");
  }
}

// The clock starts at the streaming status; 75 seconds later a tick shows 00:01:15. A retry puts
// the time back to zero in the idle colour, sets all meters to -100 and stops the clock. The
// reconnect 30 seconds later starts it again from zero, so two more seconds show 00:00:02 and not
// 00:01:47.
TEST_F(ControllerTest, RetryResetsTheClockAndReconnectRestartsIt) {
  StartMethod(0);
  controller->OnStatus(kStatusStreaming, 0, "");
  now += 75;
  controller->OnClockTick();
  EXPECT_EQ(panel.Last("time:"), "time:0, 00:01:15:running");

  controller->OnRetry(kRetryHttp);
  EXPECT_EQ(panel.Last("status:"), "status:Retrying: HTTP over TCP connection failed.:status");
  EXPECT_EQ(panel.Last("time:"), "time:0, 00:00:00:idle");
  EXPECT_EQ(panel.Last("meters:"), "meters:-100,-100,-100,-100");
  EXPECT_FALSE(controller->ClockRunning());
  panel.events.clear();
  controller->OnClockTick();
  EXPECT_EQ(panel.Last("time:"), "");  // the clock stays still while retrying

  now += 30;
  controller->OnStatus(kStatusStreaming, 0, "");
  EXPECT_EQ(panel.Last("status:"), "status:Connected:running");
  now += 2;
  controller->OnClockTick();
  EXPECT_EQ(panel.Last("time:"), "time:0, 00:00:02:running");
  controller->OnRetry(kRetryRtp);
  EXPECT_EQ(panel.Last("status:"), "status:Retrying: RTP over TCP connection failed.:status");
  EXPECT_EQ(log.stops, 0);  // a retry never stops the session
}

TEST_F(ControllerTest, ErrorStopsFirstThenShowsItsText) {
  StartMethod(1);
  controller->OnError(kErrNoServerPort);
  // Finds the stop, the idle state and the message box in the shared journal to compare their
  // order.
  const auto stop = std::find(journal.begin(), journal.end(), "session:stop");
  const auto idle = std::find(journal.begin(), journal.end(), "state:idle");
  const auto box = std::find(journal.begin(), journal.end(),
                             "message:Socket Error: Unable to find available port for the internal TCP/IP server");
  ASSERT_NE(stop, journal.end());
  ASSERT_NE(box, journal.end());
  EXPECT_LT(stop, box);
  EXPECT_LT(idle, box);
  EXPECT_FALSE(controller->IsEncoding());
  EXPECT_EQ(panel.Last("status:"), "status:Disconnected:idle");
}

// Each level is cut toward zero: -12.7 becomes -12, -0.9 becomes 0, -99.99 becomes -99. The second
// and third values come out swapped in SetMeters, and the expected line checks that too.
TEST_F(ControllerTest, LevelsAreTruncatedTowardZero) {
  StartMethod(5);
  controller->OnLevels({-12.7f, -3.2f, -0.9f, -99.99f});
  EXPECT_EQ(panel.Last("meters:"), "meters:-12,0,-3,-99");
}

// Stop while idle writes nothing to the panel. A second Encode while encoding starts no new
// session, and method 5 reaches the session as kIcecast2.
TEST_F(ControllerTest, EncodeAndStopAreIdempotentAndFailureReturnsToIdle) {
  controller->Stop();
  EXPECT_TRUE(panel.events.empty());

  StartMethod(5);
  ASSERT_EQ(log.started.size(), 1u);
  controller->Encode();
  EXPECT_EQ(log.started.size(), 1u);
  EXPECT_EQ(log.started[0].method, StreamMethod::kIcecast2);
  controller->Stop();
  EXPECT_EQ(log.stops, 1);

  // A failed session creation shows the resource message, and idle is the last thing the panel is
  // told.
  failCreate = true;
  panel.events.clear();
  StartMethod(5);
  EXPECT_TRUE(panel.Has("message:This system runs out of resources."));
  EXPECT_FALSE(controller->IsEncoding());
  EXPECT_EQ(panel.events.back(), "state:idle");
}

// A stream name of up to 100 characters is added to the tray tip on a second line. A 101-character
// name is left out, and the tip is the product name alone.
TEST_F(ControllerTest, TrayTipCarriesStreamNamesUpToOneHundredCharacters) {
  controller->Settings().streamName = std::u16string(100, u'n');
  StartMethod(5);
  EXPECT_EQ(controller->TrayTip(), "Vantrel-PC SE\n" + std::string(100, 'n'));
  controller->Stop();
  EXPECT_EQ(controller->TrayTip(), "Vantrel-PC SE");
  controller->Settings().streamName = std::u16string(101, u'n');
  StartMethod(5);
  EXPECT_EQ(controller->TrayTip(), "Vantrel-PC SE");
}

// The listening status carries the port the internal server actually uses, 8555. It replaces the
// configured 554 in the address, and it is what Shutdown saves under "Encoder Settings"/"Port".
TEST_F(ControllerTest, ServerPortStatusChangesAddressAndTheSavedPort) {
  controller->Settings().port = 554;
  controller->Settings().url = u"rtsp://host.example";
  controller->Settings().filename = u"stream.sdp";
  StartMethod(1);
  controller->OnStatus(kStatusServerListening, 8555, "");
  // The address players open: this computer with the port it listens on,
  // never the remote server of the push method.
  const std::string address = panel.Last("address:");
  EXPECT_EQ(address.rfind("address:rtsp://", 0), 0u) << address;
  EXPECT_EQ(address.find("host.example"), std::string::npos) << address;
  EXPECT_NE(address.find(":8555/stream.sdp"), std::string::npos) << address;
  controller->Shutdown();
  EXPECT_EQ(std::get<int>(store.values.at({"Encoder Settings", "Port"})), 8555);
}

// The session must be stopped before any setting is written.
TEST_F(ControllerTest, ShutdownStopsTheSessionBeforeTheStoreIsWritten) {
  StartMethod(5);
  controller->Shutdown();
  const auto stop = std::find(journal.begin(), journal.end(), "session:stop");
  const auto firstWrite =
      std::find_if(journal.begin(), journal.end(), [](const std::string& e) { return e.rfind("store:", 0) == 0; });
  ASSERT_NE(stop, journal.end());
  ASSERT_NE(firstWrite, journal.end());
  EXPECT_LT(stop, firstWrite);
}

// After Stop, status, retry and level notices from the old session change nothing on the panel.
TEST_F(ControllerTest, NoticesOfAStoppedSessionAreIgnored) {
  StartMethod(5);
  controller->Stop();
  panel.events.clear();
  controller->OnStatus(kStatusStreaming, 0, "");
  controller->OnRetry(0);
  controller->OnLevels({-1, -1, -1, -1});
  EXPECT_TRUE(panel.events.empty());
}

// The sound input going away does not stop the stream; the status line says
// so (the title stops scrolling), and says when it is back.
TEST_F(ControllerTest, InputNoticesShowInTheStatusLineWhileStreaming) {
  controller->Settings().title = "Artist - Song";
  StartMethod(5);
  controller->OnStatus(kStatusStreaming, 0, "");
  controller->OnInputNotice(true, "Sound input lost (sound server connection: Connection refused): sending silence");
  EXPECT_EQ(panel.Last("status:"),
            "status:Sound input lost (sound server connection: Connection refused): sending silence:status");
  EXPECT_EQ(panel.Last("scroll:"), "scroll:off");
  EXPECT_TRUE(controller->IsEncoding());
  controller->OnInputNotice(false, "Sound input is back: pulse:studio.monitor");
  EXPECT_EQ(panel.Last("status:"), "status:Sound input is back: pulse:studio.monitor:running");
  controller->Stop();
  panel.events.clear();
  controller->OnInputNotice(true, "late");
  EXPECT_TRUE(panel.events.empty());
}

// A title sent while encoding goes to the session and to the title field. One sent while idle is
// kept in the settings and given to the next session at start.
TEST_F(ControllerTest, TitlesGoToTheSessionAndTheTitleField) {
  StartMethod(5);
  controller->NewTitle("Ünïcode – Title");
  ASSERT_EQ(log.titles.size(), 1u);
  EXPECT_EQ(log.titles[0], "Ünïcode – Title");
  EXPECT_TRUE(panel.Has("titlefield:Ünïcode – Title"));
  controller->Stop();
  controller->NewTitle("Next");
  EXPECT_EQ(controller->Settings().title, "Next");  // kept for the next run
  StartMethod(5);
  EXPECT_EQ(log.started.back().title, "Next");
}

// With a threaded session, Stop only asks the session to end. The running displays reset at once,
// but the status line and the idle state wait for OnSessionEnded.
TEST_F(ControllerTest, StopReturnsAtOnceAndTheWindowTurnsIdleWhenTheSessionEnds) {
  log.threaded = true;
  StartMethod(5);
  controller->OnStatus(kStatusStreaming, 0, "");
  panel.events.clear();
  controller->Stop();
  EXPECT_EQ(log.stopRequests, 1);
  EXPECT_EQ(log.stops, 0);  // nothing waited for the session
  EXPECT_TRUE(controller->IsStopping());
  EXPECT_TRUE(controller->IsEncoding());
  EXPECT_EQ(panel.Last("time:"), "time:0, 00:00:00:idle");  // the running displays reset at once
  EXPECT_EQ(panel.Last("status:"), "");
  EXPECT_EQ(panel.Last("state:"), "");

  // Meanwhile: a second Stop and Encode do nothing, late notices are ignored.
  controller->Stop();
  controller->Encode();
  controller->OnStatus(kStatusStreaming, 0, "");
  controller->OnError(kErrSoundOpen);
  EXPECT_EQ(log.stopRequests, 1);
  EXPECT_EQ(log.started.size(), 1u);
  EXPECT_FALSE(panel.Has("message:Unable to open sound device"));

  // The end notice performs the real Stop and then brings the window to idle; the tray tip is the
  // last update.
  controller->OnSessionEnded();
  EXPECT_EQ(log.stops, 1);  // joined now, without a wait: its thread has ended
  EXPECT_FALSE(controller->IsStopping());
  EXPECT_FALSE(controller->IsEncoding());
  EXPECT_EQ(panel.Last("status:"), "status:Disconnected:idle");
  EXPECT_EQ(panel.events.back(), "tray:Vantrel-PC SE");
  EXPECT_TRUE(panel.Has("state:idle"));
  controller->OnSessionEnded();  // a second end notice changes nothing
  EXPECT_EQ(log.stops, 1);
}

// An error during a threaded run first asks the session to stop. Its message box is held back
// until the end notice has made the window idle.
TEST_F(ControllerTest, AnErrorShowsItsBoxOnlyOnceTheWindowIsIdle) {
  log.threaded = true;
  StartMethod(5);
  controller->OnError(kErrSoundOpen);
  EXPECT_FALSE(panel.Has("message:Unable to open sound device"));
  EXPECT_TRUE(controller->IsStopping());
  controller->OnSessionEnded();
  const auto idle = std::find(journal.begin(), journal.end(), "state:idle");
  const auto box = std::find(journal.begin(), journal.end(), "message:Unable to open sound device");
  ASSERT_NE(box, journal.end());
  EXPECT_LT(idle, box);
}

// Shutdown does not wait for an end notice: it finishes the stop already under way before anything
// is saved.
TEST_F(ControllerTest, ShutdownCompletesAStopUnderWayBeforeSaving) {
  log.threaded = true;
  StartMethod(5);
  controller->Stop();
  controller->Shutdown();
  EXPECT_EQ(log.stops, 1);
  EXPECT_FALSE(controller->IsEncoding());
  const auto stop = std::find(journal.begin(), journal.end(), "session:stop");
  const auto firstWrite =
      std::find_if(journal.begin(), journal.end(), [](const std::string& e) { return e.rfind("store:", 0) == 0; });
  ASSERT_NE(firstWrite, journal.end());
  EXPECT_LT(stop, firstWrite);
}

// Each run gets its own folder named after the process id. It holds three settings files and a
// folder whose name ends in the extension; all three files carry the stream name "Dropped" so a
// load can be seen.
class DropTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    dir = std::filesystem::temp_directory_path() / ("vantrel-drop-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    LiveSettings s;
    s.streamName = u"Dropped";
    for (const char* name : {"a.vtlses", "b.VTLSES", "c.txt"})
      ASSERT_EQ(WriteSettingsFile((dir / name).string(), s), 0);
    std::filesystem::create_directories(dir / "folder.vtlses");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

// Only the first dropped path is tried: c.txt first blocks a.vtlses second. The extension check is
// case-sensitive and rejects a folder. While encoding, both dropping and HandOver leave the
// settings alone. After the stop, the first path loads and the options sheet is rebuilt and shown.
TEST_F(DropTest, OnlyAFirstRegularFileEndingInTheExtensionLoads) {
  const std::string a = (dir / "a.vtlses").string();
  EXPECT_FALSE(controller->DropFiles({(dir / "b.VTLSES").string()}));
  EXPECT_FALSE(controller->DropFiles({(dir / "folder.vtlses").string()}));
  EXPECT_FALSE(controller->DropFiles({(dir / "c.txt").string(), a}));
  EXPECT_NE(controller->Settings().streamName, u"Dropped");

  StartMethod(5);
  EXPECT_FALSE(controller->DropFiles({a}));
  controller->HandOver(a);
  EXPECT_NE(controller->Settings().streamName, u"Dropped");
  controller->Stop();

  EXPECT_TRUE(controller->DropFiles({a, (dir / "c.txt").string()}));
  EXPECT_EQ(controller->Settings().streamName, u"Dropped");
  EXPECT_TRUE(panel.Has("sheet:rebuild+show"));
}

}  // namespace
}  // namespace vantrel
