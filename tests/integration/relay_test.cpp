// More listeners than one server carries: the program feeds a master
// icecast2, a second icecast2 relays the mount, and listeners of the relay
// hear the stream and see the titles.

#include <gtest/gtest.h>

#include "integration/peers.hpp"

namespace vantrel::testing {
namespace {

bool StatusHas(Icecast& ice, const std::string& text, std::chrono::seconds limit) {
  return WaitFor(limit, [&] { return ice.StatusJson().find(text) != std::string::npos; });
}

TEST(IcecastRelay, RelayListenersHearTheToneAndSeeTitleChanges) {
  TempDir dir;
  const int masterPort = FreePortPair();
  ASSERT_NE(masterPort, 0);
  Icecast master(dir.path() / "master", masterPort);
  ASSERT_TRUE(master.Start()) << master.ErrorLog();
  const int relayPort = FreePortPair();
  ASSERT_NE(relayPort, 0);
  ASSERT_NE(relayPort, masterPort);

  Process program;
  ASSERT_TRUE(program.Start(
      {ProgramPath().string(), "--headless", "--input", "tone", "--set", "Stream Method=5", "--set",
       "URL=http://127.0.0.1", "--set", "Port=" + std::to_string(masterPort), "--set", "Pass=hack&me", "--set",
       "Filename=live.aac", "--set", "Stream Name=Relayed Station", "--set", "Title=Before the Relay"},
      dir.path() / "program.out", IsolatedEnv(dir.path() / "home"), true));
  ASSERT_TRUE(StatusHas(master, "\"title\":\"Before the Relay\"", std::chrono::seconds(15)))
      << program.Output() << master.StatusJson();

  // The relay pulls the mount at start-up and asks for the inline titles, as
  // a relay in another data centre would.
  Icecast relay(dir.path() / "relay", relayPort);
  relay.AddConfig("<relay><server>127.0.0.1</server><port>" + std::to_string(masterPort) +
                  "</port><mount>/live.aac</mount><local-mount>/live.aac</local-mount>"
                  "<on-demand>0</on-demand><relay-shoutcast-metadata>1</relay-shoutcast-metadata></relay>");
  ASSERT_TRUE(relay.Start()) << relay.ErrorLog();
  ASSERT_TRUE(StatusHas(relay, "\"listenurl\":\"http://127.0.0.1:" + std::to_string(relayPort) + "/live.aac\"",
                        std::chrono::seconds(20)))
      << relay.StatusJson() << relay.ErrorLog();

  // A listener of the relay decodes the tone.
  const fs::path heard = dir.path() / "relay-listener.aac";
  RunCommand(
      {"ffmpeg", "-v", "error", "-y", "-t", "5", "-i", "http://127.0.0.1:" + std::to_string(relayPort) + "/live.aac",
       "-c", "copy", "-f", "adts", heard.string()},
      dir.path() / "listen.out", std::chrono::seconds(40));
  const StreamInfo info = Probe(heard, dir.path() / "probe.out");
  EXPECT_EQ(info.codecName, "aac") << ReadFileText(dir.path() / "listen.out");
  EXPECT_EQ(info.sampleRate, 44100);
  const ToneInfo tone = MeasureTone(heard, 44100, dir.path());
  EXPECT_GT(tone.samples, 44100u * 3);
  EXPECT_NEAR(tone.frequencyHz, 1000.0, 15.0);
  EXPECT_NEAR(tone.peakDbfs, -18.0, 2.0);

  // A title typed at the program reaches the master and, through the
  // stream's inline titles, the relay's status page.
  const std::string title = "Relay Test - Caf\xC3\xA9 Title";
  ASSERT_TRUE(program.WriteLine(title));
  EXPECT_TRUE(StatusHas(master, "\"title\":\"" + title + "\"", std::chrono::seconds(10))) << master.StatusJson();
  EXPECT_TRUE(StatusHas(relay, "\"title\":\"" + title + "\"", std::chrono::seconds(20)))
      << relay.StatusJson() << relay.ErrorLog();

  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(10)), 0) << program.Output();
  EXPECT_EQ(CountLines(program.Output(), "Retrying"), 0) << program.Output();
}

}  // namespace
}  // namespace vantrel::testing
