// Title acceptance, the source life cycle and the local broadcast, driven
// through the controller with a hand-driven platform and a fake session.
#include "app/metadata_manager.hpp"

#include <gtest/gtest.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/encoder_controller.hpp"
#include "app/metadata_platform.hpp"
#include "core/result_codes.hpp"
#include "core/unique_fd.hpp"
#include "metadata/media_player.hpp"
#include "metadata/title_parsers.hpp"
#include "settings/settings_store.hpp"
#include "settings/text_convert.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
namespace fs = std::filesystem;

// Records the status lines, messages and title-field updates the controller sends, and ignores
// every other panel call.
class Panel : public FrontPanel {
 public:
  void ShowStatusLine(const std::string& text, TextColour) override { status.push_back(text); }
  void SetScrolling(bool) override {}
  void ShowTime(const std::string&, TextColour) override {}
  void SetAudioMode(int, int, bool, int, int) override {}
  void SetServer(int, bool) override {}
  void SetStreamAddress(const std::string&) override {}
  void SetMeters(int, int, int, int) override {}
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void SetEncodingState(bool) override {}
  void SetTrayTip(const std::string&) override {}
  void SetTitleField(const std::string& title) override { titleField.push_back(title); }
  void RebuildOptionsSheet(bool) override {}
  void HideOptionsSheet() override {}

  std::vector<std::string> status, messages, titleField;
};

// Discards everything the controller posts. These tests read their results from the panel, the
// platform and the session instead.
class NullLink : public MainWindowLink {
 public:
  void PostLevels(const LevelRecord&) override {}
  void PostRetry(int) override {}
  void PostError(int) override {}
  void PostStatus(int, long, const std::string&) override {}
  void PostTitle(const std::string&) override {}
};

// Returns whatever next holds on every Query and counts the calls, so tests can tell when polling
// has stopped.
class FakePlayer : public MediaPlayerQuery {
 public:
  Result Query() override {
    ++queries;
    return next;
  }
  Result next;
  int queries = 0;
};

// The platform by hand: the test fires the timer and drains the main-thread
// queue; broadcasts go to a shared list of copies.
class FakePlatform : public MetadataPlatform {
 public:
  // Stores the tick instead of starting a real timer. Fire runs the tick, and period keeps the
  // requested interval for checking.
  void StartPollTimer(int periodMs, std::function<void()> tick) override {
    period = periodMs;
    tick_ = std::move(tick);
  }
  // Clearing the tick is what makes PollTimerRunning false and Fire do nothing.
  void StopPollTimer() override { tick_ = nullptr; }
  bool PollTimerRunning() const override { return static_cast<bool>(tick_); }
  MediaPlayerQuery* MediaPlayer() override { return &player; }
  // Every broadcast is recorded in sent. When deliver is set, it hands the broadcast straight to
  // another copy, so relays between copies run synchronously.
  void BroadcastToOthers(std::uint32_t id, const std::string& title) override {
    sent.emplace_back(id, title);
    if (deliver) deliver(id, title);
  }
  // Locked because source threads post here while the test thread drains the queue.
  void PostToMain(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  // Holds delayed calls until RunDue runs them. laterDelays keeps each requested delay for
  // checking.
  void RunLater(int delayMs, std::function<void()> fn) override {
    laterDelays.push_back(delayMs);
    later_.push_back(std::move(fn));
  }
  // Runs what RunLater holds, as if its time had come.
  int RunDue() {
    // The list is moved out first, so a call that schedules another RunLater adds to a fresh list.
    // That call then waits for the next RunDue instead of joining the list being iterated.
    auto calls = std::move(later_);
    later_.clear();
    for (auto& c : calls) c();
    return static_cast<int>(calls.size());
  }

  void Fire() {
    // The tick is copied first, so a tick that stops the timer and clears tick_ does not destroy
    // the function while it is running.
    if (auto tick = tick_) tick();
  }
  // Runs what the source threads posted, waiting up to `limit` for at least
  // `count` calls.
  int Drain(std::size_t count = 0, std::chrono::milliseconds limit = 3s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int ran = 0;
    for (;;) {
      // The whole queue is swapped out under the lock and the calls run without it held, so a call
      // that posts again does not deadlock.
      std::deque<std::function<void()>> calls;
      {
        std::lock_guard lock(mutex_);
        calls.swap(queue_);
      }
      for (auto& c : calls) {
        c();
        ++ran;
      }
      // Returns once at least count calls have run or the limit has passed. With count 0 it makes
      // a single pass.
      if (static_cast<std::size_t>(ran) >= count || std::chrono::steady_clock::now() > end) return ran;
      std::this_thread::sleep_for(10ms);
    }
  }

  int period = 0;
  std::vector<int> laterDelays;
  FakePlayer player;
  std::vector<std::pair<std::uint32_t, std::string>> sent;
  std::function<void(std::uint32_t, const std::string&)> deliver;

 private:
  std::function<void()> tick_;
  std::vector<std::function<void()>> later_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

// One copy of the program: controller, panel, platform and the titles its
// session received. A session that takes a title publishes it back, as the
// real session does (non-empty titles only).
struct Copy {
  // Each time the controller encodes, the factory gives it a new Session bound to this copy.
  Copy() {
    controller = std::make_unique<EncoderController>(
        panel, nullptr,
        [this](const StreamParams&, MainWindowLink&) -> std::unique_ptr<SessionHandle> {
          return std::make_unique<Session>(*this);
        },
        link);
    controller->SetMetadataPlatform(&platform);
    // Every title reaches the session here; TitleSpacing puts the spacing back.
    controller->SetTitleIntervalMs(0);
  }
  // The controller is reset before any member is destroyed, so it never outlives the panel, link
  // and platform it was given.
  ~Copy() { controller.reset(); }

  class Session : public SessionHandle {
   public:
    explicit Session(Copy& copy) : copy_(copy) {}
    int Start(const StreamParams&) override { return 0; }
    // Every title is recorded, empty ones included, but only non-empty ones are queued for
    // Publish.
    int SetTitle(const std::string& title) override {
      copy_.sessionTitles.push_back(title);
      if (!title.empty()) copy_.published.push_back(title);
      return 0;
    }
    void Stop() override {}

   private:
    Copy& copy_;
  };

  LiveSettings& S() { return controller->Settings(); }
  // Encode and report the connected status, as a session would.
  void Connect(int method = 5) {
    // The derived settings are recomputed after the method changes, before Encode reads them.
    S().streamMethod = method;
    RecomputeDerived(S());
    controller->Encode();
    // Reporting kStatusStreaming is what starts the title source, as the source tests check.
    controller->OnStatus(kStatusStreaming, 0, "");
  }
  // Delivers the titles the session published back to the controller.
  void Publish() {
    // Moved out first so the loop runs over a fixed list. Titles published in the meantime wait
    // for the next call.
    auto titles = std::move(published);
    published.clear();
    for (const auto& t : titles) controller->OnTitlePublished(t);
  }
  MetadataManager& M() { return controller->Metadata(); }

  Panel panel;
  NullLink link;
  FakePlatform platform;
  std::vector<std::string> sessionTitles, published;
  std::unique_ptr<EncoderController> controller;
};

// For each origin the table gives two things: whether a title equal to the current one is dropped,
// and whether a title is taken while no session runs. Only http poll and local broadcast set the
// title while idle.
TEST(TitleAcceptance, EqualTitlesAndTitlesWithoutASession) {
  struct Case {
    TitleOrigin origin;
    const char* name;
    bool equalDropped;
    bool setWithoutSession;
  } cases[] = {
      {TitleOrigin::kFile, "file", true, false},         {TitleOrigin::kMediaPlayer, "media player", true, false},
      {TitleOrigin::kSerial, "serial", false, false},    {TitleOrigin::kHttpPoll, "http poll", true, true},
      {TitleOrigin::kTcpFeed, "tcp feed", false, false}, {TitleOrigin::kLocalBroadcast, "local broadcast", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Copy copy;
      copy.Connect();
      copy.S().title = "Same";
      // AcceptTitle returns whether the title was taken. When an equal title is not dropped, it
      // still reaches both the session and the title field.
      EXPECT_EQ(copy.M().AcceptTitle(c.origin, "Same"), !c.equalDropped);
      EXPECT_EQ(copy.sessionTitles.size(), c.equalDropped ? 0u : 1u);
      EXPECT_EQ(copy.panel.titleField.size(), c.equalDropped ? 0u : 1u);
      // A different title reaches the session, the title field and the current title for every
      // origin.
      EXPECT_TRUE(copy.M().AcceptTitle(c.origin, "Other"));
      EXPECT_EQ(copy.sessionTitles.back(), "Other");
      EXPECT_EQ(copy.panel.titleField.back(), "Other");
      EXPECT_EQ(copy.S().title, "Other");
    }
    {
      // This copy never connects, so it has no session.
      Copy idle;
      idle.S().title = "Before";
      EXPECT_EQ(idle.M().AcceptTitle(c.origin, "While idle"), c.setWithoutSession);
      EXPECT_EQ(idle.S().title, c.setWithoutSession ? "While idle" : "Before");
      // Even when the current title changes, nothing reaches a session, because none was started.
      EXPECT_TRUE(idle.sessionTitles.empty());
    }
  }
}

TEST(TitleSpacing, AFloodLeavesOneWaitingTitleAndTheLastOneWins) {
  Copy copy;
  // Puts back the real spacing interval, which Copy otherwise sets to 0.
  copy.controller->SetTitleIntervalMs(EncoderController::kTitleIntervalMs);
  copy.Connect();
  // The first title goes to the session at once.
  copy.controller->NewTitle("T0");
  EXPECT_EQ(copy.sessionTitles, std::vector<std::string>{"T0"});
  // The next 499 titles all arrive within the interval.
  for (int i = 1; i < 500; ++i) {
    std::string title = "T";
    title += std::to_string(i);
    copy.controller->NewTitle(title);
  }
  // The current title and the title field follow every one of them; the
  // session waits for its turn.
  EXPECT_EQ(copy.S().title, "T499");
  EXPECT_EQ(copy.panel.titleField.back(), "T499");
  EXPECT_EQ(copy.sessionTitles.size(), 1u);
  // The whole flood schedules a single delayed call, with a delay greater than 0 and at most
  // kTitleIntervalMs. Running that call sends only the newest title, T499.
  ASSERT_EQ(copy.platform.laterDelays.size(), 1u);
  EXPECT_GT(copy.platform.laterDelays[0], 0);
  EXPECT_LE(copy.platform.laterDelays[0], EncoderController::kTitleIntervalMs);
  EXPECT_EQ(copy.platform.RunDue(), 1);
  EXPECT_EQ(copy.sessionTitles, (std::vector<std::string>{"T0", "T499"}));

  // Control characters never reach the session, whatever the source.
  copy.M().AcceptTitle(TitleOrigin::kTcpFeed, "A\r\n[0:00:01] Connected\x1b[31m\x7f");
  // The cleaned title waits out the spacing interval like any other, so there are still two
  // session titles until RunDue.
  EXPECT_EQ(copy.sessionTitles.size(), 2u);
  EXPECT_EQ(copy.platform.RunDue(), 1);
  // Each control character becomes one space rather than being removed. Carriage return and line
  // feed become two spaces, and the escape and delete characters one each. The current title holds
  // the same cleaned text.
  EXPECT_EQ(copy.sessionTitles.back(), "A  [0:00:01] Connected [31m ");
  EXPECT_EQ(copy.S().title, "A  [0:00:01] Connected [31m ");

  // Without a session nothing waits.
  copy.controller->Stop();
  copy.controller->OnSessionEnded();
  copy.controller->NewTitle("Idle");
  // With no session, a new title only updates the current title. No delayed call is scheduled and
  // the session count stays at three.
  EXPECT_EQ(copy.platform.RunDue(), 0);
  EXPECT_EQ(copy.sessionTitles.size(), 3u);
}

// For each stream method, enabled flag and source type, the table gives whether the poll timer
// starts and which source RunningSource reports. A value of -1 means no source runs.
TEST(TitleSources, StartOnConnectedStopOnRetryAndStop) {
  struct Case {
    int method;
    int enabled;
    int type;
    bool timer;
    int running;
  } cases[] = {
      {5, 1, kMetadataFile, true, kMetadataFile},
      {3, 1, kMetadataMediaPlayer, true, kMetadataMediaPlayer},
      {6, 1, kMetadataHttpOtsdj, false, kMetadataHttpOtsdj},
      {4, 1, kMetadataTcpNexgen, false, kMetadataTcpNexgen},
      {5, 1, kMetadataLocalBroadcast, false, kMetadataLocalBroadcast},
      {5, 0, kMetadataFile, false, -1},  // "Enabled" off: nothing opens
      {0, 1, kMetadataFile, false, -1},  // RTP methods start no source
      {1, 1, kMetadataHttpOtsdj, false, -1},
      {2, 1, kMetadataTcpNexgen, false, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.method) + "/" + std::to_string(c.type) + "/" + std::to_string(c.enabled));
    Copy copy;
    copy.S().enabled = c.enabled;
    copy.S().metadataType = c.type;
    copy.S().otsdjServer = u"http://127.0.0.1";
    copy.S().otsdjServerPort = 9;
    copy.S().nexgenServerPort = 0;
    copy.Connect(c.method);
    // Per the table, only the file and media-player sources use the poll timer, at 15000 ms.
    EXPECT_EQ(copy.platform.PollTimerRunning(), c.timer);
    if (c.timer) {
      EXPECT_EQ(copy.platform.period, 15000);
    }
    EXPECT_EQ(copy.M().RunningSource(), c.running);
    // A retry stops both the timer and the source. The next streaming status starts the same
    // source again, and Stop ends it.
    copy.controller->OnRetry(0);
    EXPECT_FALSE(copy.platform.PollTimerRunning());
    EXPECT_EQ(copy.M().RunningSource(), -1);
    copy.controller->OnStatus(kStatusStreaming, 0, "");  // reconnected
    EXPECT_EQ(copy.M().RunningSource(), c.running);
    copy.controller->Stop();
    EXPECT_FALSE(copy.platform.PollTimerRunning());
    EXPECT_EQ(copy.M().RunningSource(), -1);
  }
}

TEST(TitleSources, FilePollPublishesANewTitleOnce) {
  // The process id in the name keeps parallel test processes from sharing the directory.
  const fs::path dir = fs::temp_directory_path() / ("vantrel-mm-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "title.txt";
  Copy copy;
  copy.S().enabled = 1;
  copy.S().metadataType = kMetadataFile;
  copy.S().fileLocation = Utf8ToUtf16(file.string());
  copy.Connect();
  // Only the first line of this CRLF file, without its line ending, becomes the title.
  std::ofstream(file, std::ios::binary) << "ARTIST - TITLE\r\nsecond\r\n";
  copy.platform.Fire();
  ASSERT_EQ(copy.sessionTitles, std::vector<std::string>{"ARTIST - TITLE"});
  EXPECT_EQ(copy.panel.titleField.back(), "ARTIST - TITLE");
  // The poll consumes the file and leaves no .tmp file behind.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(dir / "title.txt.tmp"));
  // The same content again is consumed but not published again.
  std::ofstream(file, std::ios::binary) << "ARTIST - TITLE\n";
  copy.platform.Fire();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(copy.sessionTitles.size(), 1u);
  // Without a session the poll touches nothing.
  copy.controller->Stop();
  std::ofstream(file, std::ios::binary) << "Later\n";
  // Called directly because Stop also stopped the timer. With no session the file is left in
  // place.
  copy.M().PollTitleFile();
  EXPECT_TRUE(fs::exists(file));
  fs::remove_all(dir);
}

TEST(TitleSources, MediaPlayerTitlesAndTheMissingPlayer) {
  Copy copy;
  copy.S().enabled = 1;
  copy.S().metadataType = kMetadataMediaPlayer;
  copy.Connect();
  // Three polls follow: a new title, the same title again, and a player with no title. Only the
  // first poll reaches the session, and no message is shown.
  copy.platform.player.next = {MediaPlayerQuery::State::kTitle, "Artist - Song"};
  copy.platform.Fire();
  copy.platform.Fire();  // equal: dropped
  copy.platform.player.next = {MediaPlayerQuery::State::kNoTitle, ""};
  copy.platform.Fire();  // paused: nothing changes
  EXPECT_EQ(copy.sessionTitles, std::vector<std::string>{"Artist - Song"});
  EXPECT_TRUE(copy.panel.messages.empty());

  // A player that is not running shows exactly one message and stops the poll timer. The enabled
  // setting is left as it was.
  copy.platform.player.next = {MediaPlayerQuery::State::kNotRunning, ""};
  copy.platform.Fire();
  ASSERT_EQ(copy.panel.messages.size(), 1u);
  EXPECT_EQ(copy.panel.messages[0],
            "Unable to connect to Winamp.\n\nMake sure Winamp is running.    \n\nMetadata is now disabled.\n");
  EXPECT_FALSE(copy.platform.PollTimerRunning());
  const int queries = copy.platform.player.queries;
  // Firing again does nothing because the tick was cleared.
  copy.platform.Fire();
  EXPECT_EQ(copy.platform.player.queries, queries);  // no further polls
  EXPECT_EQ(copy.panel.messages.size(), 1u);
  EXPECT_EQ(copy.S().enabled, 1);  // the setting itself stays

  // Without a session the poll does not ask the player at all.
  copy.controller->Stop();
  // The poll is called directly because the timer is already stopped.
  copy.M().PollMediaPlayer();
  EXPECT_EQ(copy.platform.player.queries, queries);
}

TEST(TitleSources, HttpAndTcpTitlesFollowTheirRules) {
  Copy copy;
  copy.Connect();
  // HTTP poll titles are compared with the current one, while TCP feed titles are not. The empty
  // feed title therefore also reaches the session.
  copy.M().OnHttpTitle("Poll");
  copy.M().OnHttpTitle("Poll");  // two equal polls publish once
  copy.M().OnTcpTitle("Feed");
  copy.M().OnTcpTitle("Feed");  // the feed is not compared
  copy.M().OnTcpTitle("");      // and an empty title is taken too
  EXPECT_EQ(copy.sessionTitles, (std::vector<std::string>{"Poll", "Feed", "Feed", ""}));
}

TEST(TitleSources, SerialRecordsThroughAPtyPublishEvenWhenEqual) {
  int master = -1, slave = -1;
  char name[256] = {};
  // openpty gives a connected master and slave. VANTREL_SERIAL_DEVICE points the serial source at
  // the slave's name, and the test writes records to the master.
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  UniqueFd m(master), s(slave);
  ::setenv("VANTREL_SERIAL_DEVICE", name, 1);
  Copy copy;
  copy.S().enabled = 1;
  copy.S().metadataType = kMetadataSerialNexgen;
  copy.Connect();
  EXPECT_EQ(copy.M().RunningSource(), kMetadataSerialNexgen);
  // Records are framed by ~ and ^. The two equal ARTIST/TITLE records each publish Joe - Song, and
  // the ALBUM-only record yields no title.
  const std::string bytes = "~ARTIST=Joe~TITLE=Song^~ARTIST=Joe~TITLE=Song^~ALBUM=Only^";
  ASSERT_EQ(::write(m.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // The serial source posts its results to the main-thread queue. Drain waits until at least three
  // posted calls have run or three seconds have passed.
  copy.platform.Drain(3);
  EXPECT_EQ(copy.sessionTitles, (std::vector<std::string>{"Joe - Song", "Joe - Song"}));
  copy.controller->Stop();
  ::unsetenv("VANTREL_SERIAL_DEVICE");
}

TEST(TitleSources, AComPortThatCannotOpenSaysSoAndRunsWithoutASource) {
  ::setenv("VANTREL_SERIAL_DEVICE", "/nonexistent/ttyS9", 1);
  Copy copy;
  copy.S().enabled = 1;
  copy.S().metadataType = kMetadataSerialSimian;
  copy.Connect();
  // The failure is shown once as a message and no source runs, while encoding continues.
  EXPECT_EQ(copy.panel.messages, std::vector<std::string>{"Unable to open COM port."});
  EXPECT_EQ(copy.M().RunningSource(), -1);
  EXPECT_TRUE(copy.controller->IsEncoding());
  ::unsetenv("VANTREL_SERIAL_DEVICE");
}

// A broadcast is taken only when metadata is enabled, the source is the local broadcast and the id
// matches sourceBroadcastId. Method 0 rejects it, while methods 3 and 5 accept it.
TEST(LocalBroadcast, AcceptedOnlyByAMatchingListener) {
  struct Case {
    const char* name;
    int enabled, method, type, sourceId;
    std::uint32_t id;
    bool accepted;
  } cases[] = {
      {"matching", 1, 5, kMetadataLocalBroadcast, 3, 3, true},
      {"other channel", 1, 5, kMetadataLocalBroadcast, 2, 3, false},
      {"not enabled", 0, 5, kMetadataLocalBroadcast, 3, 3, false},
      {"other source", 1, 5, kMetadataFile, 3, 3, false},
      {"RTP method", 1, 0, kMetadataLocalBroadcast, 3, 3, false},
      {"SHOUTcast", 1, 3, kMetadataLocalBroadcast, 3, 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Copy copy;
    copy.S().enabled = c.enabled;
    copy.S().streamMethod = c.method;
    copy.S().metadataType = c.type;
    copy.S().sourceBroadcastId = c.sourceId;
    RecomputeDerived(copy.S());
    // No session: accepted titles still become the current title.
    copy.controller->OnLocalBroadcast(c.id, "Relayed\0junk after the zero"s);
    // A rejected broadcast leaves the title that the fresh settings started with and never touches
    // the title field.
    EXPECT_EQ(copy.S().title, c.accepted ? "Relayed" : "Hi-Fi Internet Stream");
    EXPECT_EQ(copy.panel.titleField.size(), c.accepted ? 1u : 0u);
  }
}

TEST(LocalBroadcast, PublishedTitlesGoOutWithTheChannelIdUnlessTheSourceIsTheBroadcast) {
  Copy sender;
  sender.S().enableLocalBroadcast = 1;
  sender.S().boardcastId = 3;
  // boardcastId is the channel used for sending. The published title goes out once with that id.
  sender.Connect();
  sender.controller->NewTitle("On Air");
  // Nothing is sent until the session publishes the title back.
  sender.Publish();
  ASSERT_EQ(sender.platform.sent.size(), 1u);
  EXPECT_EQ(sender.platform.sent[0], std::make_pair(3u, std::string("On Air")));

  // A copy whose source is the broadcast never sends one, even when the
  // stored settings ask for it.
  Copy listener;
  listener.S().enabled = 1;
  listener.S().metadataType = kMetadataLocalBroadcast;
  listener.S().sourceBroadcastId = 3;
  listener.S().enableLocalBroadcast = 1;
  listener.S().boardcastId = 3;
  listener.Connect();
  listener.controller->OnLocalBroadcast(3, "Heard");
  EXPECT_EQ(listener.sessionTitles, std::vector<std::string>{"Heard"});
  listener.Publish();
  EXPECT_TRUE(listener.platform.sent.empty());
  // Broadcasting reports false because the source is the broadcast itself, whatever the stored
  // settings say.
  EXPECT_FALSE(listener.M().Broadcasting());
}

TEST(LocalBroadcast, TwoCopiesRelayingToEachOtherDoNotLoop) {
  // Both accept channel 3 and have broadcasting on channel 3 in their stored
  // settings; each delivers its broadcasts to the other.
  Copy a, b;
  for (Copy* c : {&a, &b}) {
    c->S().enabled = 1;
    c->S().metadataType = kMetadataLocalBroadcast;
    c->S().sourceBroadcastId = 3;
    c->S().enableLocalBroadcast = 1;
    c->S().boardcastId = 3;
    c->Connect();
  }
  a.platform.deliver = [&](std::uint32_t id, const std::string& t) { b.controller->OnLocalBroadcast(id, t); };
  b.platform.deliver = [&](std::uint32_t id, const std::string& t) { a.controller->OnLocalBroadcast(id, t); };
  // Only copy a receives the first title. Because a listens to the broadcast it never sends, so
  // ten rounds of Publish still leave b with no titles.
  a.controller->OnLocalBroadcast(3, "Once");
  for (int round = 0; round < 10; ++round) {
    a.Publish();
    b.Publish();
  }
  EXPECT_EQ(a.sessionTitles, std::vector<std::string>{"Once"});
  EXPECT_TRUE(b.sessionTitles.empty());
}

}  // namespace
}  // namespace vantrel
