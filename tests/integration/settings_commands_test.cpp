#include <gtest/gtest.h>

#include "integration/peers.hpp"

namespace vantrel::testing {
namespace {

class SettingsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { env = IsolatedEnv(dir.path() / "home"); }
  std::string Run(std::vector<std::string> args, int* code) {
    args.insert(args.begin(), ProgramPath().string());
    Process p;
    EXPECT_TRUE(p.Start(args, dir.path() / "out.txt", env));
    *code = p.Wait(std::chrono::seconds(20));
    return p.Output();
  }
  TempDir dir;
  std::map<std::string, std::string> env;
};

TEST_F(SettingsCommandTest, EmptyStoreDumpsTheDefaults) {
  int code = -1;
  const std::string out = Run({"--dump-settings"}, &code);
  ASSERT_EQ(code, 0) << out;
  for (const char* line : {"Stream Method=0\n", "URL=rtsp://stream.example.com\n", "Port=554\n",
                           "Filename=stream.sdp\n", "Pass=***\n", "Bitrate Text=32 kbps\n", "Codec Text=aacPlus\n",
                           "Sample Rate Text=44.1 kHz\n", "Channel Text=Stereo\n", "Optimize Text=Default\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << out;
  EXPECT_FALSE(fs::exists(fs::path(env["XDG_CONFIG_HOME"]) / "Halvern" / "vantrel-pc.conf"));
}

TEST_F(SettingsCommandTest, SavedFileLoadsBackWithOverridesAndFileSwitch) {
  const fs::path file = dir.path() / "a.vtlses";
  int code = -1;
  std::string out = Run({"--save-settings", file.string(), "--set", "Stream Method=5", "--set", "Title=Caf\xC3\xA9",
                         "--set", "Pass=s3cr\xC3\xABt"},
                        &code);
  ASSERT_EQ(code, 0) << out;
  out = Run({"-FiLe", file.string(), "--dump-settings", "--show-password"}, &code);
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(out.find("Stream Method=5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Title=Caf\xC3\xA9\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Pass=s3cr\xC3\xABt\n"), std::string::npos) << out;
}

TEST_F(SettingsCommandTest, BadArgumentsAndUnreadableFilesFail) {
  int code = -1;
  std::string out = Run({"--dump-settings", "--set", "No Such Setting=1"}, &code);
  EXPECT_EQ(code, 2) << out;
  EXPECT_NE(out.find("Usage"), std::string::npos);
  out = Run({"--frobnicate"}, &code);
  EXPECT_EQ(code, 2) << out;

  const fs::path bad = dir.path() / "bad.vtlses";
  WriteFileText(bad, std::string("\x02\x00\x00\x00", 4));
  const fs::path target = dir.path() / "never.vtlses";
  out = Run({"--save-settings", target.string(), "--file", bad.string()}, &code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("Unknown File Format"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(target));
  out = Run({"--dump-settings", "--file", (dir.path() / "missing.vtlses").string()}, &code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("No such file or directory"), std::string::npos) << out;
}

}  // namespace
}  // namespace vantrel::testing
