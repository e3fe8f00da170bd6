// The media-player source against fake MPRIS players on a private session bus
// that the test starts.
#include "app/mpris_media_player.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "integration/dbus_peers.hpp"

namespace vantrel {
namespace {

using testing::FakeMprisPlayer;
using testing::PrivateBus;
using testing::TempDir;
using State = MediaPlayerQuery::State;

// Only the first call constructs the application object, which every later test then reuses. argc
// and argv are static because QCoreApplication keeps referring to them for as long as it lives.
void EnsureCoreApp() {
  static int argc = 1;
  static char name[] = "mpris_media_player_test";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);  // lives for the whole run
}

// Each test gets a fresh temporary directory and its own bus, whose socket lives inside it. dir is
// declared before bus, so it is built first and destroyed last.
class MprisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureCoreApp();
    // Because this is an ASSERT in SetUp, a daemon that fails to start ends the test before its
    // body runs.
    ASSERT_TRUE(bus.Start()) << "dbus-daemon did not start";
  }
  TempDir dir;
  PrivateBus bus{dir.path() / "bus"};
};

TEST_F(MprisTest, NoPlayerOnTheBusIsAPlayerNotRunning) {
  MprisMediaPlayer player(bus.Address());
  EXPECT_EQ(player.Query().state, State::kNotRunning);
  // Nor is there one when no bus can be reached at all.
  MprisMediaPlayer nowhere("unix:path=" + (dir.path() / "no-such-bus").string());
  // The address names a socket path that was never created, so connecting fails, and that failure
  // must also report kNotRunning.
  EXPECT_EQ(nowhere.Query().state, State::kNotRunning);
}

// Two fake players are started under the names "aaa" and "bbb", so the paused one sorts first by
// name. Each Start call passes the initial status and metadata as JSON, and Output() is streamed
// into the failure message.
TEST_F(MprisTest, TheFirstPlayingPlayerGivesArtistAndTitle) {
  FakeMprisPlayer paused(dir.path(), "aaa");
  FakeMprisPlayer playing(dir.path(), "bbb");
  ASSERT_TRUE(paused.Start(bus.Address(), R"({"status":"Paused","artist":["Not"],"title":"This"})")) << paused.Output();
  ASSERT_TRUE(playing.Start(bus.Address(), R"({"status":"Playing","artist":["Bj\u00f6rk"],"title":"J\u00f3ga"})"))
      << playing.Output();
  MprisMediaPlayer player(bus.Address());
  // A null field leaves that player's metadata as the previous step set it, so the steps build on
  // each other. For example, "none playing" leaves "bbb" stopped and "aaa" still paused when the
  // last step begins.
  struct Step {
    const char* name;
    const char* paused;
    const char* playing;
    State state;
    std::string title;
  } steps[] = {
      {"one playing", nullptr, nullptr, State::kTitle, "Bj\xC3\xB6rk - J\xC3\xB3ga"},
      {"two artists", nullptr, R"({"status":"Playing","artist":["Joe","Ann"],"title":"Duet"})", State::kTitle,
       "Joe, Ann - Duet"},
      {"title only", nullptr, R"({"status":"Playing","title":"Alone"})", State::kTitle, "Alone"},
      {"playing without metadata", nullptr, R"({"status":"Playing"})", State::kNoTitle, ""},
      {"none playing", nullptr, R"({"status":"Stopped","title":"Off"})", State::kNoTitle, ""},
      {"the first in name order wins", R"({"status":"Playing","title":"First"})",
       R"({"status":"Playing","title":"Second"})", State::kTitle, "First"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.paused != nullptr) paused.Set(s.paused);
    if (s.playing != nullptr) playing.Set(s.playing);
    const auto result = player.Query();
    EXPECT_EQ(result.state, s.state);
    // A title is the artists joined by ", ", then " - ", then the title, as in "Joe, Ann - Duet".
    // A player with no artist gives the bare title, and kNoTitle always comes with an empty title.
    EXPECT_EQ(result.title, s.title);
  }
  // Both players gone: not running any more.
  paused.Stop();
  playing.Stop();
  // The players leave the bus only after their processes exit, so the query is polled for up to
  // five seconds instead of checked once.
  EXPECT_TRUE(testing::WaitFor(std::chrono::seconds(5), [&] { return player.Query().state == State::kNotRunning; }));
}

}  // namespace
}  // namespace vantrel
