// The desktop sound server as the input, end to end: a private PipeWire with
// its PulseAudio server, the program headless, a real Icecast2 and FFmpeg
// as the listener.
#include "integration/sound_server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "integration/peers.hpp"
#include "settings/encoding_lists.hpp"

namespace vantrel::testing {
namespace {

constexpr int kRate = 44100;
constexpr double kPlayedDb = -12.0;

// Runs the program to its end (bounded); its combined output.
std::string RunProgram(const std::vector<std::string>& args, const fs::path& outFile,
                       const std::map<std::string, std::string>& env, int* exitCode) {
  Process p;
  if (!p.Start(args, outFile, env)) return "";
  *exitCode = p.Wait(std::chrono::seconds(20));
  return p.Output();
}

class SoundServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePortPair();
    ASSERT_NE(port, 0);
    env = IsolatedEnv(dir.path() / "home");
    for (const auto& [k, v] : server.ClientEnv()) env[k] = v;
    ASSERT_TRUE(server.Start()) << ReadFileText(dir.path() / "pw" / "pipewire1.out")
                                << ReadFileText(dir.path() / "pw" / "wireplumber1.out");
    ASSERT_TRUE(MakeToneWav(tone, kPlayedDb, 120, kRate, dir.path() / "wav.out"));
  }

  // HE-AAC 64 kbps, 44.1 kHz stereo to the Icecast2 mount /live.aac.
  std::vector<std::string> StreamArgs(const std::string& input) {
    const auto& bitrates = BitrateTexts();
    const int b = static_cast<int>(std::find(bitrates.begin(), bitrates.end(), "64 kbps") - bitrates.begin());
    auto position = [](const std::vector<std::string>& list, const std::string& text) {
      return std::to_string(std::find(list.begin(), list.end(), text) - list.begin());
    };
    return {ProgramPath().string(),
            "--headless",
            "-v",
            "--input",
            input,
            "--set",
            "Stream Method=5",
            "--set",
            "URL=http://127.0.0.1",
            "--set",
            "Port=" + std::to_string(port),
            "--set",
            "Pass=hack&me",
            "--set",
            "Filename=live.aac",
            "--set",
            "Bitrate=" + std::to_string(b),
            "--set",
            "Encoder=" + position(OfferedCodecs(b), "aacPlus"),
            "--set",
            "Sample Rate=" + position(OfferedRates(b, "aacPlus"), "44.1 kHz"),
            "--set",
            "Channel=" + position(OfferedChannels(b, "aacPlus", "44.1 kHz"), "Stereo")};
  }

  bool MountListed(Icecast& ice) {
    return WaitFor(std::chrono::seconds(10), [&] { return ice.StatusJson().find("/live.aac") != std::string::npos; });
  }

  // Starts a listener that records `seconds` of the mount.
  void StartListener(Process& listener, const fs::path& file, int seconds) {
    ASSERT_TRUE(listener.Start(
        {"ffmpeg", "-v", "error", "-y", "-t", std::to_string(seconds), "-i",
         "http://127.0.0.1:" + std::to_string(port) + "/live.aac", "-c", "copy", "-f", "adts", file.string()},
        dir.path() / "listener.out"));
  }

  TempDir dir;
  SoundServer server{dir.path() / "pw"};
  fs::path tone = dir.path() / "tone.wav";
  int port = 0;
  std::map<std::string, std::string> env;
};

TEST_F(SoundServerTest, ListInputsNamesTheSourcesWithTheirDescriptions) {
  ASSERT_TRUE(server.AddNullSink("studio", "Studio Mix"));
  const fs::path fifo = dir.path() / "feed.fifo";
  ASSERT_TRUE(server.AddPipeSource("playout", "Playout Feed", fifo, kRate));

  int rc = -1;
  const std::string out = RunProgram({ProgramPath().string(), "--list-inputs"}, dir.path() / "list.out", env, &rc);
  EXPECT_EQ(rc, 0) << out;
  for (const std::string line :
       {"pulse:@DEFAULT_MONITOR@\tWhat this computer plays\n", "pulse:@DEFAULT_SOURCE@\tDefault input\n",
        "pulse:studio.monitor\tMonitor of Studio Mix\n", "pulse:playout\tPlayout Feed\n",
        "tone\tTest Tone (1 kHz, -18 dBFS)\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "in:\n" << out;
  }
  // Every line is NAME<TAB>DESCRIPTION.
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 1) << line;

  // Without a sound server: the same command, at once, without its entries.
  auto noServer = env;
  noServer["PULSE_SERVER"] = "unix:" + (dir.path() / "nothing-here").string();
  const std::string bare =
      RunProgram({ProgramPath().string(), "--list-inputs"}, dir.path() / "bare.out", noServer, &rc);
  EXPECT_EQ(rc, 0) << bare;
  EXPECT_EQ(bare.find("pulse:"), std::string::npos) << bare;
  EXPECT_NE(bare.find("tone\t"), std::string::npos) << bare;

  // An input that does not exist: refused at once, named, with the way out.
  for (const std::string name : {"pulse:no.such.source", "no-such-alsa-device"}) {
    const std::string refused =
        RunProgram({ProgramPath().string(), "--headless", "--input", name, "--set", "Stream Method=5"},
                   dir.path() / "refused.out", env, &rc);
    EXPECT_EQ(rc, 2) << refused;
    EXPECT_NE(refused.find("\"" + name + "\""), std::string::npos) << refused;
    EXPECT_NE(refused.find("--list-inputs"), std::string::npos) << refused;
  }
}

// The input is kept in the store by name: a later run without --input uses
// it, and when it is not there the default takes over with a warning.
TEST_F(SoundServerTest, SavedInputIsUsedByNameAfterARestart) {
  ASSERT_TRUE(server.AddNullSink("studio", "Studio Mix"));
  int rc = -1;
  auto args = StreamArgs("pulse:studio.monitor");
  for (const std::string a : {"--duration", "1", "--save"}) args.push_back(a);
  std::string out = RunProgram(args, dir.path() / "first.out", env, &rc);
  ASSERT_EQ(rc, 0) << out;
  const std::string store = ReadFileText(dir.path() / "home" / "config" / "Halvern" / "vantrel-pc.conf");
  EXPECT_NE(store.find("pulse:studio.monitor"), std::string::npos) << store;

  const std::vector<std::string> again = {ProgramPath().string(), "--headless", "-v", "--duration", "1"};
  out = RunProgram(again, dir.path() / "second.out", env, &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find(", input pulse:studio.monitor\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("is not there now"), std::string::npos) << out;

  server.Pactl({"unload-module", "module-null-sink"}, &rc);
  ASSERT_EQ(rc, 0);
  out = RunProgram(again, dir.path() / "third.out", env, &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("the saved input \"pulse:studio.monitor\" is not there now"), std::string::npos) << out;
  EXPECT_EQ(out.find(", input pulse:studio.monitor\n"), std::string::npos) << out;
}

// A tone played into an output arrives through that output's monitor, and a
// tone written into a FIFO arrives through the pipe source, at the level it
// was played.
TEST_F(SoundServerTest, PlayedToneReachesTheMountAtItsLevel) {
  ASSERT_TRUE(server.AddNullSink("studio", "Studio Mix"));
  const fs::path fifo = dir.path() / "feed.fifo";
  ASSERT_TRUE(server.AddPipeSource("playout", "Playout Feed", fifo, kRate));

  struct Case {
    std::string input;
    bool viaFifo;
  };
  for (const Case& c :
       {Case{"pulse:studio.monitor", false}, Case{"pulse:@DEFAULT_MONITOR@", false}, Case{"pulse:playout", true}}) {
    SCOPED_TRACE(c.input);
    Icecast ice(dir.path() / ("ice-" + std::to_string(c.viaFifo) + c.input.substr(7, 3)), port);
    ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
    Process player;
    if (c.viaFifo) {
      // In real time, as a playout system would write it.
      ASSERT_TRUE(player.Start({"ffmpeg", "-v", "error", "-re", "-i", tone.string(), "-f", "s16le", "-ar",
                                std::to_string(kRate), "-ac", "2", "-y", fifo.string()},
                               dir.path() / "feeder.out"));
    } else {
      ASSERT_TRUE(server.Play(player, tone, "studio"));
    }
    Process program;
    ASSERT_TRUE(program.Start(StreamArgs(c.input), dir.path() / "program.out", env));
    ASSERT_TRUE(MountListed(ice)) << program.Output();
    Process listener;
    const fs::path heard = dir.path() / "heard.aac";
    StartListener(listener, heard, 6);
    EXPECT_EQ(listener.Wait(std::chrono::seconds(40)), 0);
    const ToneInfo info = MeasureTone(heard, kRate, dir.path());
    EXPECT_GT(info.samples, static_cast<std::size_t>(kRate * 4));
    EXPECT_NEAR(info.frequencyHz, 1000.0, 15.0);
    EXPECT_NEAR(info.peakDbfs, kPlayedDb, 1.5) << program.Output();
    EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(5)), 0) << program.Output();
    EXPECT_EQ(CountLines(program.Output(), "Retrying"), 0) << program.Output();
    EXPECT_EQ(CountLines(program.Output(), "Sound input lost"), 0) << program.Output();
    player.Stop(SIGTERM, std::chrono::seconds(5));
    ice.Stop();
  }
}

// The sound server goes away mid-stream and comes back: one listener stays
// connected throughout and hears the tone, then silence, then the tone.
TEST_F(SoundServerTest, ServerRestartKeepsListenersWithSilenceMeanwhile) {
  ASSERT_TRUE(server.AddNullSink("studio", "Studio Mix"));
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  Process player;
  ASSERT_TRUE(server.Play(player, tone, "studio"));
  Process program;
  ASSERT_TRUE(program.Start(StreamArgs("pulse:studio.monitor"), dir.path() / "program.out", env));
  ASSERT_TRUE(MountListed(ice)) << program.Output();

  Process listener;
  const fs::path heard = dir.path() / "heard.aac";
  StartListener(listener, heard, 30);
  std::this_thread::sleep_for(std::chrono::seconds(6));

  server.Stop();
  player.Stop(SIGTERM, std::chrono::seconds(5));
  EXPECT_TRUE(WaitFor(std::chrono::seconds(5), [&] {
    return program.Output().find("Sound input lost") != std::string::npos;
  })) << program.Output();
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_NE(ice.StatusJson().find("/live.aac"), std::string::npos) << "mount gone while the server was away";

  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.AddNullSink("studio", "Studio Mix"));
  Process player2;
  ASSERT_TRUE(server.Play(player2, tone, "studio"));
  EXPECT_TRUE(WaitFor(std::chrono::seconds(10), [&] {
    return program.Output().find("Sound input is back") != std::string::npos;
  })) << program.Output();

  EXPECT_EQ(listener.Wait(std::chrono::seconds(60)), 0) << ReadFileText(dir.path() / "listener.out");
  EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(5)), 0) << program.Output();
  const std::string out = program.Output();
  EXPECT_EQ(CountLines(out, "Retrying"), 0) << out;
  // The reason is in the log line that says the input was lost.
  EXPECT_NE(out.find("Sound input lost (sound server connection: "), std::string::npos) << out;

  // Tone, then at least two seconds of silence, then the tone again, all
  // heard by the one listener (who got all 30 s).
  const std::vector<double> peaks = BlockPeaks(heard, kRate, 250, dir.path());
  ASSERT_GE(peaks.size(), 100u);
  auto loud = [](double db) { return db > kPlayedDb - 2.0; };
  auto silent = [](double db) { return db < -60.0; };
  const auto firstTone = std::find_if(peaks.begin() + 2, peaks.end(), loud);
  ASSERT_NE(firstTone, peaks.end());
  const auto gap = std::find_if(firstTone, peaks.end(), silent);
  ASSERT_NE(gap, peaks.end());
  const auto gapEnd = std::find_if_not(gap, peaks.end(), silent);
  EXPECT_GE(gapEnd - gap, 8) << "silence of " << (gapEnd - gap) * 250 << " ms";
  const auto again = std::find_if(gapEnd, peaks.end(), loud);
  EXPECT_NE(again, peaks.end()) << "the tone did not come back";
  ice.Stop();
}

}  // namespace
}  // namespace vantrel::testing
