/*
 * Runs the program's settings commands as a child process in an isolated home, then checks the
 * exit code, the output and the files written. The fixture's Run puts the program path first,
 * starts it with the fixture's environment, waits up to twenty seconds and returns what it
 * printed. Tests run it several times in a row, saving a settings file in one run and reading it
 * back in the next. Between runs they change the environment or write the store by hand, and check
 * how settings, passwords and store-only options travel between the command line, the environment,
 * the store and settings files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "integration/peers.hpp"

namespace vantrel::testing {
namespace {

class SettingsCommandTest : public ::testing::Test {
 protected:
  // Each test gets its own home under its own temporary directory, so the store under
  // XDG_CONFIG_HOME starts out absent.
  void SetUp() override { env = IsolatedEnv(dir.path() / "home"); }
  // The arguments are taken by value, so putting the program path in front leaves the caller's
  // vector untouched. The exit code is written through code on every call, even when Start fails,
  // since EXPECT_TRUE does not return.
  std::string Run(std::vector<std::string> args, int* code) {
    args.insert(args.begin(), ProgramPath().string());
    Process p;
    EXPECT_TRUE(p.Start(args, dir.path() / "out.txt", env));
    *code = p.Wait(std::chrono::seconds(20));
    return p.Output();
  }
  TempDir dir;
  // Copied into every child; tests may add or erase entries between runs, and the next Run sees
  // the change.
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
  // Only dumping must not create the store file.
  EXPECT_FALSE(fs::exists(fs::path(env["XDG_CONFIG_HOME"]) / "Halvern" / "vantrel-pc.conf"));
}

TEST_F(SettingsCommandTest, SavedFileLoadsBackWithOverridesAndFileSwitch) {
  const fs::path file = dir.path() / "a.vtlses";
  int code = -1;
  std::string out = Run({"--save-settings", file.string(), "--set", "Stream Method=5", "--set", "Title=Caf\xC3\xA9",
                         "--set", "Pass=s3cr\xC3\xABt"},
                        &code);
  ASSERT_EQ(code, 0) << out;
  // The mixed-case spelling of the file option is expected to be accepted like --file.
  out = Run({"-FiLe", file.string(), "--dump-settings", "--show-password"}, &code);
  ASSERT_EQ(code, 0) << out;
  EXPECT_NE(out.find("Stream Method=5\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Title=Caf\xC3\xA9\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Pass=s3cr\xC3\xABt\n"), std::string::npos) << out;
}

TEST_F(SettingsCommandTest, BadArgumentsAndUnreadableFilesFail) {
  int code = -1;
  std::string out = Run({"--dump-settings", "--set", "No Such Setting=1"}, &code);
  // Exit code 2 is for command-line misuse with usage text; the file failures below use 1.
  EXPECT_EQ(code, 2) << out;
  EXPECT_NE(out.find("Usage"), std::string::npos);
  out = Run({"--frobnicate"}, &code);
  EXPECT_EQ(code, 2) << out;

  const fs::path bad = dir.path() / "bad.vtlses";
  // Content the loader must refuse as an unknown format.
  WriteFileText(bad, std::string("\x02\x00\x00\x00", 4));
  const fs::path target = dir.path() / "never.vtlses";
  out = Run({"--save-settings", target.string(), "--file", bad.string()}, &code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("Unknown File Format"), std::string::npos) << out;
  // The load fails before anything is saved, so the target file is never created.
  EXPECT_FALSE(fs::exists(target));
  out = Run({"--dump-settings", "--file", (dir.path() / "missing.vtlses").string()}, &code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("No such file or directory"), std::string::npos) << out;
}

// Each case drops the highest source still present, so each expected value shows which source
// wins.
TEST_F(SettingsCommandTest, PasswordComesFromSetThenPasswordFileThenEnvironmentThenTheFile) {
  const fs::path file = dir.path() / "p.vtlses";
  int code = -1;
  std::string out = Run({"--save-settings", file.string(), "--set", "Pass=from-file"}, &code);
  ASSERT_EQ(code, 0) << out;
  const fs::path passFile = dir.path() / "pass.txt";
  // Only the first line counts, without its CR LF.
  WriteFileText(passFile, "from pass file&=\r\nsecond line\n");
  struct Case {
    bool set, passwordFile, environment;
    const char* expected;
  } cases[] = {{true, true, true, "Pass=from-set\n"},
               {false, true, true, "Pass=from pass file&=\n"},
               {false, false, true, "Pass=from-env\n"},
               {false, false, false, "Pass=from-file\n"}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--file", file.string(), "--dump-settings", "--show-password"};
    if (c.set) args.insert(args.end(), {"--set", "Pass=from-set"});
    if (c.passwordFile) args.insert(args.end(), {"--password-file", passFile.string()});
    // Set for this run only and erased right after, so later cases and runs do not inherit it.
    if (c.environment) env["VANTREL_PASS"] = "from-env";
    out = Run(args, &code);
    env.erase("VANTREL_PASS");
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find(c.expected), std::string::npos) << c.expected << out;
  }
  // A password file that cannot be read is a failure (code 1) whose message names the file.
  out = Run({"--dump-settings", "--password-file", (dir.path() / "missing.txt").string()}, &code);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("missing.txt: No such file or directory"), std::string::npos) << out;
}

TEST_F(SettingsCommandTest, SettingsAndLogFilesAreReadableByTheirOwnerAlone) {
  const fs::path file = dir.path() / "wide.vtlses";
  WriteFileText(file, "old");
  // The file exists with wide permissions, so the check below shows that saving narrows an
  // existing file's mode, not just the mode of a new one.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  const fs::path log = dir.path() / "run.log";
  int code = -1;
  const std::string out =
      Run({"--save-settings", file.string(), "--set", "Pass=secret", "--log-file", log.string(), "-v"}, &code);
  ASSERT_EQ(code, 0) << out;
  for (const fs::path& p : {file, log}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Only the permission bits are compared; file type bits are masked off.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
  }
}

// Recording and the dead-air alarm live in the store's "On Air" group and on
// the command line only: a settings file written with them in the store is
// byte for byte the one written without, and a run from a settings file
// still takes them from the store.
TEST_F(SettingsCommandTest, OnAirOptionsStayInTheStoreAndOutOfSettingsFiles) {
  const fs::path plain = dir.path() / "plain.vtlses";
  const fs::path withStore = dir.path() / "with-store.vtlses";
  int code = -1;
  std::string out = Run({"--save-settings", plain.string(), "--set", "Stream Method=5"}, &code);
  ASSERT_EQ(code, 0) << out;

  const fs::path recordings = dir.path() / "from-the-store";
  const fs::path store = fs::path(env["XDG_CONFIG_HOME"]) / "Halvern" / "vantrel-pc.conf";
  fs::create_directories(store.parent_path());
  WriteFileText(
      store, "[On%20Air]\nRecord%20Folder=" + recordings.string() + "\nSilence%20Seconds=7\nOn%20Silence=/bin/true\n");
  out = Run({"--save-settings", withStore.string(), "--set", "Stream Method=5"}, &code);
  ASSERT_EQ(code, 0) << out;
  // Settings files compared byte for byte: the store's On Air values must add nothing.
  EXPECT_EQ(ReadFileText(withStore), ReadFileText(plain));
  EXPECT_EQ(ReadFileText(withStore).find("from-the-store"), std::string::npos);

  // A headless run from the file (to a server that is not there) records
  // into the store's folder.
  const int port = FreePortPair();
  ASSERT_NE(port, 0);
  // --duration 2 makes the run end by itself, and exit code 0 is expected even though nothing
  // listens on the port.
  out = Run({"--headless", "--file", plain.string(), "--input", "tone", "--set", "URL=http://127.0.0.1", "--set",
             "Port=" + std::to_string(port), "--duration", "2"},
            &code);
  EXPECT_EQ(code, 0) << out;
  // The trailing slash means the program names a file inside the store's folder, not the folder
  // itself.
  EXPECT_NE(out.find("Recording to " + recordings.string() + "/"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_directory(recordings));
  EXPECT_FALSE(fs::is_empty(recordings));
}

// A settings file the build before the store-only options came along wrote,
// with the dump it gave for it (tests/integration/data): the file loads
// with the same dump, and the same --set values saved now give the same
// bytes, with and without the store-only options set in the store.
fs::path EarlierData(const char* name) {
  // Depends on VANTREL_SOURCE_DIR being set in the test's environment to the source tree.
  return fs::path(std::getenv("VANTREL_SOURCE_DIR")) / "tests/integration/data" / name;
}

TEST_F(SettingsCommandTest, AnEarlierSettingsFileLoadsWithTheSameDump) {
  int code = -1;
  const std::string out =
      Run({"--dump-settings", "--file", EarlierData("earlier.vtlses").string(), "--show-password"}, &code);
  ASSERT_EQ(code, 0) << out;
  // The whole output must match the stored dump, so any added, dropped or reordered line fails the
  // test.
  EXPECT_EQ(out, ReadFileText(EarlierData("earlier.dump.txt")));
}

TEST_F(SettingsCommandTest, SettingsFileWithoutNewOptionsIsByteForByteTheEarlierOne) {
  // Values include UTF-8, spaces, '&' and '=' so that their encoding in the file is compared too;
  // Nexgen Client IP is given here as an integer.
  const std::vector<std::string> sets = {"Stream Method=4",
                                         "URL=http://127.0.0.1:8000/live",
                                         "Port=8000",
                                         "User=source",
                                         "Pass=P\xC3\xA4ssw\xC3\xB6rd&=1",
                                         "Bitrate=9",
                                         "Encoder=1",
                                         "Stream Name=Radio \xC3\x85land \xE2\x80\x93 Nord",
                                         "Title=Caf\xC3\xA9 del Mar \xE2\x99\xAB",
                                         "Genre=Chill/Lounge",
                                         "Metadata Type=6",
                                         "Enabled=1",
                                         "Com Port=7",
                                         "Nexgen Server Port=8300",
                                         "Nexgen Client IP=2130706433",
                                         "Filename=live.aac",
                                         "Connect=1",
                                         "MetersOnOff=0",
                                         "Directory Listing=0",
                                         "File Location=/srv/now playing.txt"};
  const std::string earlier = ReadFileText(EarlierData("earlier.vtlses"));
  ASSERT_FALSE(earlier.empty());
  // Both rounds write the same output path, each overwriting the last, and both must equal the
  // earlier file.
  for (const bool storeOptions : {false, true}) {
    SCOPED_TRACE(storeOptions ? "store-only options in the store" : "an empty store");
    std::vector<std::string> args = {"--save-settings", (dir.path() / "now.vtlses").string()};
    for (const std::string& set : sets) args.insert(args.end(), {"--set", set});
    if (storeOptions) {
      // The same values, with the dotted address, and options that no file carries.
      args.insert(args.end(), {"--set", "Nexgen Client IP=127.0.0.1", "--set", "Silence Level=-70", "--set",
                               "Record Folder=/srv/rec", "--set", "TLS Pin=AB:CD"});
    }
    int code = -1;
    const std::string out = Run(args, &code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(ReadFileText(dir.path() / "now.vtlses"), earlier);
  }
}

}  // namespace
}  // namespace vantrel::testing
