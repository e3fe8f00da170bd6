// What an operator types and starts: --set values out of range, a settings
// "file" that is no file, and the window without a display.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "integration/peers.hpp"

namespace vantrel::testing {
namespace {

class OperatorInputTest : public ::testing::Test {
 protected:
  void SetUp() override { env = IsolatedEnv(dir.path() / "home"); }
  std::string Run(std::vector<std::string> args, int* code, std::map<std::string, std::string> extraEnv = {},
                  std::chrono::seconds limit = std::chrono::seconds(20)) {
    args.insert(args.begin(), ProgramPath().string());
    auto e = env;
    for (const auto& [k, v] : extraEnv) e[k] = v;
    Process p;
    EXPECT_TRUE(p.Start(args, dir.path() / "out.txt", e));
    *code = p.Wait(limit);
    return p.Output();
  }
  TempDir dir;
  std::map<std::string, std::string> env;
};

// Out of range is refused with a clear message and exit 2, whatever the
// command; the edges of each range are taken.
TEST_F(OperatorInputTest, SetValuesOutOfRangeAreRefused) {
  struct Case {
    std::vector<std::string> sets;
    int code;
    std::string message;  // part of the refusal; empty when accepted
  };
  const std::vector<Case> cases = {
      {{"Stream Method=99"}, 2, "\"Stream Method\" must be an integer from 0 to 6, not \"99\""},
      {{"Stream Method=-1"}, 2, "\"Stream Method\" must be an integer from 0 to 6"},
      {{"Stream Method=6"}, 0, ""},
      {{"Port=-5"}, 2, "\"Port\" must be an integer from 1 to 65535, not \"-5\""},
      {{"Port=99999"}, 2, "\"Port\" must be an integer from 1 to 65535"},
      {{"Port=65535"}, 0, ""},
      {{"Stream Method=3", "Port=65535"}, 2, "no source port (Port + 1) for SHOUTcast"},
      {{"Bitrate=21"}, 2, "\"Bitrate\" must be an integer from 0 to 20"},
      {{"Bitrate=20"}, 0, ""},
      {{"Bitrate=0", "Encoder=1"}, 2, "\"Encoder\" must be an integer from 0 to 0"},  // 320 kbps: AAC only
      {{"Bitrate=13", "Encoder=0", "Sample Rate=1", "Channel=2"}, 0, ""},
      {{"Bitrate=13", "Encoder=0", "Sample Rate=7"}, 2, "\"Sample Rate\" must be an integer from 0 to"},
      {{"TTL=256"}, 2, "\"TTL\" must be an integer from 0 to 255"},
      {{"Optimize=2"}, 2, "\"Optimize\" must be an integer from 0 to 1"},
      {{"Connect=1"}, 0, ""},
      {{"Metadata Type=7"}, 2, "\"Metadata Type\" must be an integer from 0 to 6"},
      {{"Port=12ab"}, 2, "\"Port\" must be an integer"},
  };
  for (const auto& c : cases) {
    std::string trace;
    std::vector<std::string> args = {"--dump-settings"};
    for (const auto& s : c.sets) {
      args.push_back("--set");
      args.push_back(s);
      trace += s + "; ";
    }
    SCOPED_TRACE(trace);
    int code = -1;
    const std::string out = Run(args, &code);
    EXPECT_EQ(code, c.code) << out;
    if (!c.message.empty()) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
  }
  // Headless refuses the same way, before anything starts.
  int code = -1;
  const std::string out = Run({"--headless", "--set", "Stream Method=99"}, &code);
  EXPECT_EQ(code, 2) << out;
  EXPECT_EQ(out.find("Initializing"), std::string::npos) << out;
}

// A FIFO without a writer (or any other non-file) is refused at once
// instead of blocking the program.
TEST_F(OperatorInputTest, SettingsFileMustBeARegularFile) {
  const fs::path fifo = dir.path() / "pipe.vtlses";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path : {fifo, dir.path(), fs::path("/dev/null")}) {
    SCOPED_TRACE(path.string());
    int code = -1;
    const std::string out = Run({"--dump-settings", "--file", path.string()}, &code, {}, std::chrono::seconds(10));
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find(path.string() + ": "), std::string::npos) << out;
  }
  int code = -1;
  const std::string out = Run({"--dump-settings", "--file", fifo.string()}, &code);
  EXPECT_NE(out.find("not a regular file"), std::string::npos) << out;
}

// The window without a display says so and how to stream headless, exit 2,
// instead of an abort in the toolkit's platform plugin.
TEST_F(OperatorInputTest, WindowWithoutADisplayExplainsAndExits2) {
  const fs::path file = dir.path() / "a.vtlses";
  int code = -1;
  ASSERT_EQ((Run({"--save-settings", file.string()}, &code), code), 0);
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{file.string()},
                                               std::vector<std::string>{"-FILE", file.string()}}) {
    // Started with a clean environment: no display of any kind.
    std::vector<std::string> command = {
        "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", ProgramPath().string()};
    command.insert(command.end(), args.begin(), args.end());
    Process p;
    auto e = env;
    e.erase("QT_QPA_PLATFORM");
    ASSERT_TRUE(p.Start(command, dir.path() / "gui.out", e));
    code = p.Wait(std::chrono::seconds(20));
    const std::string out = p.Output();
    EXPECT_EQ(code, 2) << out;
    EXPECT_NE(out.find("no display found"), std::string::npos) << out;
    EXPECT_NE(out.find("vantrel-pc --headless"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace vantrel::testing
