// The dead-air alarm end to end: the program streams the test tone to a
// real icecast2 while its input goes quiet for a while (test builds can
// silence the tone for a stretch of time: VANTREL_TEST_TONE_QUIET_MS), and
// the operator's commands run, without a shell, with the event in their
// environment.

#include <gtest/gtest.h>

#include "integration/peers.hpp"

namespace vantrel::testing {
namespace {

// A command that writes its event, its quiet seconds, its last argument
// (given as "$HOME", which a shell would expand) and whether it was handed
// the password (VANTREL_PASS) to `file`.
std::string RecordingCommand(const fs::path& file) {
  return "python3 -c \"import os,sys; open(sys.argv[1],'w').write(os.environ['VANTREL_EVENT'] + ' ' + "
         "os.environ['VANTREL_SILENCE_SECONDS'] + ' ' + sys.argv[2] + ' ' + str('VANTREL_PASS' in os.environ))\" '" +
         file.string() + "' '$HOME'";
}

TEST(DeadAirTest, QuietInputRaisesTheAlarmRunsTheCommandsAndClearsWhenSoundReturns) {
  TempDir dir;
  const int port = FreePortPair();
  ASSERT_NE(port, 0);
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  auto env = IsolatedEnv(dir.path() / "home");
  // Quiet from 4 s to 10 s after the tone started: 6 s of silence against
  // an alarm after 3 s.
  env["VANTREL_TEST_TONE_QUIET_MS"] = "4000-10000";
  env["VANTREL_PASS"] = "hack&me";
  const fs::path silenceFile = dir.path() / "on-silence.txt";
  const fs::path audioFile = dir.path() / "on-audio.txt";
  Process program;
  ASSERT_TRUE(program.Start({ProgramPath().string(),
                             "--headless",
                             "--input",
                             "tone",
                             "--set",
                             "Stream Method=5",
                             "--set",
                             "URL=http://127.0.0.1",
                             "--set",
                             "Port=" + std::to_string(port),
                             "--set",
                             "Filename=dead-air.aac",
                             "--silence-seconds",
                             "3",
                             "--silence-level",
                             "-50",
                             "--on-silence",
                             RecordingCommand(silenceFile),
                             "--on-audio",
                             RecordingCommand(audioFile),
                             "--duration",
                             "14"},
                            dir.path() / "out.txt", env));
  EXPECT_EQ(program.Wait(std::chrono::seconds(40)), 0) << program.Output();
  const std::string out = program.Output();

  EXPECT_EQ(CountLines(out, "] Silence on input for 3 s"), 1) << out;
  EXPECT_EQ(CountLines(out, "] Input audio back"), 1) << out;
  EXPECT_LT(out.find("] Connected"), out.find("Silence on input for 3 s")) << out;
  EXPECT_LT(out.find("Silence on input for 3 s"), out.find("] Input audio back")) << out;
  // The log says it too (stderr).
  EXPECT_NE(out.find("Silence on input for 3 s (both channels below -50 dBFS)"), std::string::npos) << out;
  // Each command ran once with its event; "$HOME" reached it as typed.
  EXPECT_TRUE(WaitFor(std::chrono::seconds(5), [&] { return fs::exists(silenceFile) && fs::exists(audioFile); }));
  EXPECT_EQ(ReadFileText(silenceFile), "silence 3 $HOME False");
  EXPECT_EQ(ReadFileText(audioFile), "audio 0 $HOME False");
}

// No alarm while the tone plays, nor with the alarm switched off (0 s).
TEST(DeadAirTest, ToneNeverRaisesItAndZeroSecondsSwitchesItOff) {
  struct Case {
    const char* quiet;  // VANTREL_TEST_TONE_QUIET_MS, or none
    const char* seconds;
  };
  for (const Case& c : {Case{nullptr, "2"}, Case{"0-60000", "0"}}) {
    SCOPED_TRACE(c.seconds);
    TempDir dir;
    const int port = FreePortPair();
    ASSERT_NE(port, 0);
    Icecast ice(dir.path() / "ice", port);
    ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
    auto env = IsolatedEnv(dir.path() / "home");
    if (c.quiet != nullptr) env["VANTREL_TEST_TONE_QUIET_MS"] = c.quiet;
    Process program;
    ASSERT_TRUE(
        program.Start(IcecastToneArgs(port, "dead-air.aac", {"--silence-seconds", c.seconds, "--duration", "6"}),
                      dir.path() / "out.txt", env));
    EXPECT_EQ(program.Wait(std::chrono::seconds(30)), 0) << program.Output();
    EXPECT_NE(program.Output().find("] Connected"), std::string::npos) << program.Output();
    EXPECT_EQ(program.Output().find("Silence on input"), std::string::npos) << program.Output();
  }
}

}  // namespace
}  // namespace vantrel::testing
