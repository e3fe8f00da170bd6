// Recording end to end: the program streams the test tone to a real
// icecast2 and keeps a copy of every frame in its record folder, also while
// the server is away; FFmpeg decodes the files.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <regex>

#include "integration/peers.hpp"

namespace vantrel::testing {
namespace {

std::vector<fs::path> RecordedFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The number of whole ADTS frames in `bytes` when it is nothing but whole
// frames from its first byte to its last; -1 otherwise.
long WholeAdtsFrames(const std::string& bytes) {
  long frames = 0;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 7) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return -1;
    const std::size_t length = ((p[3] & 0x03u) << 11) | (p[4] << 3) | (p[5] >> 5);
    if (length < 7 || at + length > bytes.size()) return -1;
    at += length;
    ++frames;
  }
  return frames;
}

double DecodedSeconds(const fs::path& file, const fs::path& scratch) {
  const std::string out = RunCommand({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                      "default=noprint_wrappers=1:nokey=1", file.string()},
                                     scratch / "probe.out", std::chrono::seconds(30));
  return std::atof(out.c_str());
}

fs::path Joined(const std::vector<fs::path>& files, const fs::path& out) {
  std::string all;
  for (const auto& f : files) all += ReadFileText(f);
  WriteFileText(out, all);
  return out;
}

// What a listener of the mount receives, raw, for `seconds`.
std::string ListenRaw(int port, const std::string& mount, int seconds) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "";
  }
  const std::string request = "GET " + mount + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buffer[8192];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto body = reply.find("\r\n\r\n");
  return body == std::string::npos ? "" : reply.substr(body + 4);
}

std::vector<std::string> Args(int port, const fs::path& folder, double seconds) {
  return IcecastToneArgs(port, "recorded.aac",
                         {"--record-folder", folder.string(), "--duration", std::to_string(seconds)});
}

// The server is down for the first 20 s: the recording covers the whole run
// all the same, and decodes as the tone.
TEST(RecordingTest, CoversTheWholeRunWhileTheServerIsDownAndAfter) {
  TempDir dir;
  const int port = FreePortPair();
  ASSERT_NE(port, 0);
  const fs::path folder = dir.path() / "recordings";
  constexpr double kRun = 32;
  Process program;
  ASSERT_TRUE(program.Start(Args(port, folder, kRun), dir.path() / "out.txt", IsolatedEnv(dir.path() / "home")));
  std::this_thread::sleep_for(std::chrono::seconds(20));
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  EXPECT_EQ(program.Wait(std::chrono::seconds(60)), 0) << program.Output();
  const std::string out = program.Output();
  EXPECT_NE(out.find("Retrying: HTTP over TCP connection failed."), std::string::npos) << out;
  EXPECT_NE(out.find("] Connected"), std::string::npos) << out;
  EXPECT_NE(out.find("Recording to " + folder.string() + "/"), std::string::npos) << out;

  const auto files = RecordedFiles(folder);
  ASSERT_FALSE(files.empty());
  EXPECT_LE(files.size(), 2u);  // one, or two when the run crossed a full hour
  for (const auto& f : files) {
    EXPECT_TRUE(std::regex_match(f.filename().string(), std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.aac)"))) << f;
    EXPECT_GT(WholeAdtsFrames(ReadFileText(f)), 0) << f;
  }
  const fs::path joined = Joined(files, dir.path() / "joined.aac");
  const double seconds = DecodedSeconds(joined, dir.path());
  std::cout << files.size() << " file(s), " << seconds << " s decoded of a " << kRun << " s run\n";
  EXPECT_NEAR(seconds, kRun, 1.0);
  const ToneInfo tone = MeasureTone(joined, 44100, dir.path());
  EXPECT_NEAR(tone.frequencyHz, 1000.0, 10.0);
  EXPECT_NEAR(tone.peakDbfs, -18.0, 3.0);
}

// Files split every 4 s of the clock: each is whole frames from its first
// byte, they begin on the boundaries, and joined they hold exactly what a
// listener of the mount received, with no frame missing at the joins.
TEST(RecordingTest, ShortSplitsJoinWithoutAMissingFrameAndHoldWhatWasSent) {
  TempDir dir;
  const int port = FreePortPair();
  ASSERT_NE(port, 0);
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  const fs::path folder = dir.path() / "recordings";
  constexpr double kRun = 16;
  auto args = Args(port, folder, kRun);
  for (const char* a : {"--record-split-seconds", "4"}) args.push_back(a);
  Process program;
  ASSERT_TRUE(program.Start(args, dir.path() / "out.txt", IsolatedEnv(dir.path() / "home")));
  ASSERT_TRUE(WaitFor(std::chrono::seconds(20), [&] {
    return ice.StatusJson().find("/recorded.aac") != std::string::npos;
  })) << program.Output();
  const std::string heard = ListenRaw(port, "/recorded.aac", 10);
  EXPECT_EQ(program.Wait(std::chrono::seconds(40)), 0) << program.Output();

  const auto files = RecordedFiles(folder);
  ASSERT_GE(files.size(), 4u);
  ASSERT_LE(files.size(), 6u);
  long frames = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const long n = WholeAdtsFrames(ReadFileText(files[i]));
    EXPECT_GT(n, 0) << files[i];
    frames += n;
    if (i == 0) continue;
    // Started on a boundary: its second of the day is a multiple of 4.
    const std::string name = files[i].filename().string();
    const int secondOfDay =
        std::stoi(name.substr(11, 2)) * 3600 + std::stoi(name.substr(14, 2)) * 60 + std::stoi(name.substr(17, 2));
    EXPECT_EQ(secondOfDay % 4, 0) << name;
  }
  const std::string all = ReadFileText(Joined(files, dir.path() / "joined.aac"));
  EXPECT_EQ(WholeAdtsFrames(all), frames);
  const double seconds = DecodedSeconds(dir.path() / "joined.aac", dir.path());
  std::cout << files.size() << " files, " << frames << " frames, " << seconds << " s decoded of a " << kRun
            << " s run; the listener heard " << heard.size() << " bytes\n";
  EXPECT_NEAR(seconds, kRun, 1.0);

  // The listener's bytes, from its first whole frame, are one stretch of
  // the recording: several seconds across at least one join.
  ASSERT_GT(heard.size(), 20000u);
  std::size_t sync = 0;
  while (sync + 1 < heard.size() && !(static_cast<unsigned char>(heard[sync]) == 0xFF &&
                                      (static_cast<unsigned char>(heard[sync + 1]) & 0xF6) == 0xF0))
    ++sync;
  const std::string stretch = heard.substr(sync, heard.size() - sync - 2000);
  EXPECT_NE(all.find(stretch), std::string::npos) << "the mount carried bytes the recording lacks";
  const std::size_t first = ReadFileText(files[0]).size();
  EXPECT_GT(stretch.size(), first) << "the stretch heard should reach past the first join";
}

// A record folder that cannot be made is reported; the stream goes on.
TEST(RecordingTest, AFolderThatCannotBeWrittenIsReportedAndTheStreamGoesOn) {
  TempDir dir;
  const int port = FreePortPair();
  ASSERT_NE(port, 0);
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  WriteFileText(dir.path() / "not-a-folder", "x");
  Process program;
  ASSERT_TRUE(program.Start(Args(port, dir.path() / "not-a-folder" / "rec", 6), dir.path() / "out.txt",
                            IsolatedEnv(dir.path() / "home")));
  EXPECT_EQ(program.Wait(std::chrono::seconds(30)), 0) << program.Output();
  const std::string out = program.Output();
  EXPECT_EQ(CountLines(out, "] Recording failed: cannot make the record folder"), 1) << out;
  EXPECT_NE(out.find("Not a directory (the stream goes on)"), std::string::npos) << out;
  EXPECT_NE(out.find("] Connected"), std::string::npos) << out;
  EXPECT_EQ(out.find("Retrying"), std::string::npos) << out;
}

}  // namespace
}  // namespace vantrel::testing
