/*
 * Tests ParseCommandLine by giving it argument lists and checking `ok`, `error` and the fields of
 * the parsed line. The cases cover the file switch, the settings commands, headless runs, version
 * and help, and toolkit arguments that are passed through. One test also feeds the parsed line
 * through OnAirOptions into StreamParams, to show how the recording and silence options reach the
 * stream. The last test is a table of argument lists that must all be refused with a non-empty
 * error text.
 */
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include "app/on_air_options.hpp"

namespace vantrel {
namespace {

// The tests list only the real arguments. This helper puts a program name in front so that
// ParseCommandLine sees them in the places they take after argv[0].
CommandLineResult Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "vantrel-pc");
  return ParseCommandLine(args);
}

TEST(CommandLine, FileSwitchInAnyCaseAndPlainParametersIgnored) {
  // One slash, one dash or two dashes, in any letter case, all set `filePath` from the next word
  // and keep the window mode.
  for (const char* sw : {"/FILE", "-FILE", "/file", "-File", "--file"}) {
    const auto r = Parse({sw, "x.vtlses"});
    ASSERT_TRUE(r.ok) << sw << ": " << r.error;
    EXPECT_EQ(r.line.filePath, "x.vtlses") << sw;
    EXPECT_EQ(r.line.mode, CommandLine::Mode::kGui);
  }
  // A bare word with no switch before it is accepted, but it is not taken as the file to open.
  const auto plain = Parse({"x.vtlses"});
  ASSERT_TRUE(plain.ok);
  EXPECT_TRUE(plain.line.filePath.empty());
}

TEST(CommandLine, SettingsCommandsAndHeadless) {
  // Each `--set` adds one override, in order. "Title=Ä=B" checks that the value keeps every '='
  // after the first one.
  auto r = Parse({"--dump-settings", "--set", "Stream Method=5", "--set", "Title=Ä=B", "--show-password"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.line.mode, CommandLine::Mode::kDumpSettings);
  ASSERT_EQ(r.line.overrides.size(), 2u);
  EXPECT_EQ(r.line.overrides[1].first, "Title");
  EXPECT_EQ(r.line.overrides[1].second, "Ä=B");  // only the first '=' splits
  EXPECT_TRUE(r.line.showPassword);

  // The output path and the input file can be given in the same line, each taken from the word
  // after its own switch.
  r = Parse({"--save-settings", "out.vtlses", "-file", "in.vtlses"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.line.savePath, "out.vtlses");
  EXPECT_EQ(r.line.filePath, "in.vtlses");

  // `--duration` is read as a floating-point number of seconds, so 2.5 stays 2.5 and is not
  // rounded.
  r = Parse({"--headless", "--input", "tone", "--duration", "2.5", "--save"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.line.mode, CommandLine::Mode::kHeadless);
  EXPECT_EQ(r.line.input, "tone");
  EXPECT_DOUBLE_EQ(*r.line.durationSeconds, 2.5);
  EXPECT_TRUE(r.line.saveStore);

  // -v twice, as one word or two, is the more detailed log.
  for (const auto& args : {std::vector<std::string>{"--headless", "-vv"}, {"--headless", "-v", "--verbose"}}) {
    // Both spellings must reach verbosity 2, and neither verbose word may be passed on as a
    // toolkit argument.
    r = Parse(args);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.line.verbosity, 2) << args.back();
    EXPECT_TRUE(r.line.toolkitArgs.empty());
  }

  // A single-dash word that the parser does not know, with its value, is kept in order for the
  // toolkit and not refused.
  r = Parse({"-platform", "offscreen"});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.line.toolkitArgs, (std::vector<std::string>{"-platform", "offscreen"}));
}

TEST(CommandLine, VersionAndHelpAnswerWithoutStarting) {
  struct Case {
    std::vector<std::string> args;
    CommandLine::Mode mode;
  } cases[] = {{{"--version"}, CommandLine::Mode::kVersion},
               {{"--version", "-v"}, CommandLine::Mode::kVersion},
               {{"--help", "--version"}, CommandLine::Mode::kHelp},
               {{"--version", "--help"}, CommandLine::Mode::kHelp},
               {{"-h"}, CommandLine::Mode::kHelp}};
  // `--help` wins over `--version` in either order. A `-v` after `--version` is accepted and does
  // not change the mode.
  for (const auto& c : cases) {
    const auto r = Parse(c.args);
    ASSERT_TRUE(r.ok) << c.args.front() << ": " << r.error;
    EXPECT_EQ(r.line.mode, c.mode) << c.args.front();
  }
  // `--version` does not combine with a run mode such as `--headless`.
  EXPECT_FALSE(Parse({"--version", "--headless"}).ok);
  EXPECT_NE(UsageText().find("--version"), std::string::npos);
}

// Recording and the dead-air alarm, with the window or headless; the commands
// are kept as typed (split later, without a shell).
TEST(CommandLine, OnAirOptionsOverrideTheStore) {
  // The minutes switch fills `recordSplitMinutes` on the line, not `recordSplitSeconds`.
  // OnAirOptions converts it later: 30 minutes becomes 30 * 60 = 1800 seconds. An empty
  // `--on-audio` command is accepted.
  auto r = Parse({"--headless", "--record-folder", "/srv/rec", "--record-split-minutes", "30", "--silence-level", "-60",
                  "--silence-seconds", "0", "--on-silence", "/usr/bin/logger -t dead \"air $HOME\"", "--on-audio", ""});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.line.recordFolder, "/srv/rec");
  EXPECT_EQ(r.line.recordSplitMinutes, 30);
  EXPECT_EQ(r.line.silenceLevelDb, -60);
  EXPECT_EQ(r.line.silenceSeconds, 0);
  EXPECT_EQ(r.line.onSilence, "/usr/bin/logger -t dead \"air $HOME\"");
  EXPECT_EQ(r.line.onAudio, "");
  EXPECT_FALSE(r.line.recordSplitSeconds.has_value());

  OnAirOptions o;
  o.Override(r.line);
  StreamParams p;
  o.ApplyTo(p);
  EXPECT_EQ(p.recordFolder, "/srv/rec");
  EXPECT_EQ(p.recordSplitSeconds, 30 * 60);
  EXPECT_EQ(p.silenceLevelDb, -60);
  EXPECT_EQ(p.silenceSeconds, 0);

  // Unset options leave the defaults: no recording, -50 dBFS for 15 s.
  r = Parse({});
  ASSERT_TRUE(r.ok);
  // `p` is reused from above, so these checks also show that ApplyTo overwrites each earlier value
  // with the default.
  OnAirOptions defaults;
  defaults.Override(r.line);
  defaults.ApplyTo(p);
  EXPECT_EQ(p.recordFolder, "");
  EXPECT_EQ(p.recordSplitSeconds, 3600);
  EXPECT_EQ(p.silenceLevelDb, -50);
  EXPECT_EQ(p.silenceSeconds, 15);
}

TEST(CommandLine, BadArgumentsAreRefused) {
  // Refused cases, by group: a switch with no value; `--set` without '=' or with an empty name;
  // mixed modes; mode-only switches used without their mode; silence levels above 0 or below -100;
  // silence seconds that are negative or not whole; split minutes outside 1 to 1440; on-air
  // switches used with the settings commands.
  const std::vector<std::vector<std::string>> bad = {
      {"--bogus"},
      {"--file"},
      {"--save-settings"},
      {"--dump-settings", "--set", "NoEquals"},
      {"--dump-settings", "--set", "=5"},
      {"--dump-settings", "--headless"},
      {"--headless", "--duration", "0"},
      {"--headless", "--duration", "abc"},
      {"--input", "tone"},
      {"--set", "Port=1"},
      {"--show-password"},
      {"--dump-settings", "-x"},
      {"--headless", "--silence-level", "5"},
      {"--headless", "--silence-level", "-101"},
      {"--headless", "--silence-seconds", "-1"},
      {"--headless", "--silence-seconds", "1.5"},
      {"--headless", "--record-split-minutes", "0"},
      {"--headless", "--record-split-minutes", "1441"},
      {"--headless", "--record-folder"},
      {"--dump-settings", "--on-silence", "true"},
      {"--save-settings", "x.vtlses", "--record-folder", "/tmp"},
  };
  for (const auto& args : bad) {
    const auto r = Parse(args);
    // The failure message names the first one or two words of the case.
    EXPECT_FALSE(r.ok) << args.front() << (args.size() > 1 ? " " + args[1] : "");
    EXPECT_FALSE(r.error.empty());
  }
}

}  // namespace
}  // namespace vantrel
