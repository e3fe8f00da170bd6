/*
 * Runs the program headless against a real Icecast2, or a relay in front of one, and checks what
 * the server's status page, its log, a listener and the program's own output show. Each test gets
 * a free port pair and an isolated home from the fixture. Args builds the command line, with
 * AudioSets turning audio texts into the positions the store keeps. Listen records a mount with
 * ffmpeg for probing and tone measurement, and StatusHas polls the status JSON until a text
 * appears. HoldingRelay holds a connection unanswered until the test releases it, so a title can
 * be typed while the program is still connecting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "http_out/loopback.hpp"
#include "integration/peers.hpp"
#include "settings/encoding_lists.hpp"

namespace vantrel::testing {
namespace {

// Audio choices as the options sheet words them; each text must be among those offered for the
// choices before it.
struct Audio {
  std::string bitrate, codec, rate, channel;
};

// The positions the store keeps for a choice of texts, found through the
// same lists the options sheet offers.
std::vector<std::string> AudioSets(const Audio& a) {
  // Gives a text's index in its list as decimal text; a text not in the list records a non-fatal
  // failure, and the test goes on with whatever value results.
  auto position = [](const std::vector<std::string>& list, const std::string& text) {
    const auto it = std::find(list.begin(), list.end(), text);
    EXPECT_NE(it, list.end()) << text;
    return std::to_string(it - list.begin());
  };
  const auto& bitrates = BitrateTexts();
  // The bitrate's index narrows the later lists: codecs depend on it, rates on it and the codec,
  // channels on all three, so the texts are looked up in that order.
  const int b = static_cast<int>(std::find(bitrates.begin(), bitrates.end(), a.bitrate) - bitrates.begin());
  return {"--set", "Bitrate=" + position(bitrates, a.bitrate),
          "--set", "Encoder=" + position(OfferedCodecs(b), a.codec),
          "--set", "Sample Rate=" + position(OfferedRates(b, a.codec), a.rate),
          "--set", "Channel=" + position(OfferedChannels(b, a.codec, a.rate), a.channel)};
}

class HeadlessTest : public ::testing::Test {
 protected:
  // The environment is made once per test, so cases within one test share the same isolated home
  // and store.
  void SetUp() override {
    port = FreePortPair();
    ASSERT_NE(port, 0);
    env = IsolatedEnv(dir.path() / "home");
  }

  // The server port is a parameter of its own, apart from the fixture's port, so a test can point
  // the program at the relay instead of at the server.
  std::vector<std::string> Args(int method, const std::string& filename, const std::string& password,
                                const Audio& audio, int serverPort) {
    std::vector<std::string> args = {ProgramPath().string(),
                                     "--headless",
                                     "--input",
                                     "tone",
                                     "--set",
                                     "Stream Method=" + std::to_string(method),
                                     "--set",
                                     "URL=http://127.0.0.1",
                                     "--set",
                                     "Port=" + std::to_string(serverPort),
                                     "--set",
                                     "Pass=" + password,
                                     "--set",
                                     "Filename=" + filename,
                                     "--set",
                                     "Stream Name=Vantrel Test Stream",
                                     "--set",
                                     "Genre=Testing",
                                     "--set",
                                     "Stream Description=A tone for the tests",
                                     "--set",
                                     "Title=First Title"};
    // The audio settings come last, after the fixed destination and text settings.
    for (auto& a : AudioSets(audio)) args.push_back(a);
    return args;
  }

  // Records `seconds` of the mount as a listener would.
  fs::path Listen(const std::string& mount, int seconds) {
    // The counter gives each recording its own file (listen1.aac, listen2.aac, and so on);
    // ffmpeg's messages all go to one shared output file, and the timeout allows 30 s beyond the
    // recording time.
    const fs::path file = dir.path() / ("listen" + std::to_string(++listens) + ".aac");
    RunCommand({"ffmpeg", "-v", "error", "-y", "-t", std::to_string(seconds), "-i",
                "http://127.0.0.1:" + std::to_string(port) + mount, "-c", "copy", "-f", "adts", file.string()},
               dir.path() / "listen.out", std::chrono::seconds(seconds + 30));
    return file;
  }

  // Polls for up to 10 s, so text that shows up late still passes.
  bool StatusHas(Icecast& ice, const std::string& text) {
    return WaitFor(std::chrono::seconds(10), [&] { return ice.StatusJson().find(text) != std::string::npos; });
  }

  TempDir dir;
  int port = 0;
  int listens = 0;
  std::map<std::string, std::string> env;
};

TEST_F(HeadlessTest, IcecastMountCarriesTheToneDescriptionAndTitles) {
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  Process program;
  ASSERT_TRUE(program.Start(Args(5, "stream.aac", "hack&me", {"64 kbps", "aacPlus", "44.1 kHz", "Stereo"}, port),
                            dir.path() / "program.out", env, true));
  ASSERT_TRUE(StatusHas(ice, "\"server_name\":\"Vantrel Test Stream\"")) << program.Output() << ice.StatusJson();
  const std::string status = ice.StatusJson();
  EXPECT_NE(status.find("\"genre\":\"Testing\""), std::string::npos) << status;
  EXPECT_NE(status.find("\"server_description\":\"A tone for the tests\""), std::string::npos) << status;
  EXPECT_TRUE(StatusHas(ice, "\"title\":\"First Title\"")) << ice.StatusJson();

  const fs::path heard = Listen("/stream.aac", 5);
  const StreamInfo info = Probe(heard, dir.path() / "probe.out");
  EXPECT_EQ(info.codecName, "aac");
  EXPECT_EQ(info.profile, "HE-AAC");
  EXPECT_EQ(info.sampleRate, 44100);
  EXPECT_EQ(info.channels, 2);
  // These checks assume the tone input plays 1 kHz at about -18 dBFS and survives encoding within
  // 15 Hz and 2 dB.
  const ToneInfo tone = MeasureTone(heard, 44100, dir.path());
  EXPECT_NEAR(tone.frequencyHz, 1000.0, 15.0);
  EXPECT_NEAR(tone.peakDbfs, -18.0, 2.0);

  // Björk - Jóga: read as Latin-1 it would come back as "BjÃ¶rk".
  const std::string title = "Bj\xC3\xB6rk - J\xC3\xB3ga";
  ASSERT_TRUE(program.WriteLine(title));
  EXPECT_TRUE(StatusHas(ice, "\"title\":\"" + title + "\"")) << ice.StatusJson();
  EXPECT_TRUE(WaitFor(std::chrono::seconds(5), [&] { return program.Output().find(title) != std::string::npos; }));

  // This test stops with SIGINT, the others with SIGTERM; either must end with exit code 0.
  EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(5)), 0) << program.Output();
  EXPECT_EQ(CountLines(program.Output(), "Retrying"), 0) << program.Output();
}

TEST_F(HeadlessTest, ShoutcastSourcesReachTheLegacyPort) {
  struct Case {
    int method;
    Audio audio;
    const char* contentType;
    const char* profile;
  } cases[] = {{3, {"128 kbps", "AAC", "44.1 kHz", "Stereo"}, "audio/aac", "LC"},
               {4, {"32 kbps", "aacPlus", "44.1 kHz", "Stereo v2"}, "audio/aacp", "HE-AACv2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    // Each case gets its own server directory. The listener reads "/live", the mount given to the
    // server here, while the program gets an empty Filename.
    Icecast ice(dir.path() / ("ice" + std::to_string(c.method)), port, "hack&me", "/live");
    ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
    Process program;
    ASSERT_TRUE(program.Start(Args(c.method, "", "hack&me", c.audio, port), dir.path() / "program.out", env, true));
    ASSERT_TRUE(StatusHas(ice, std::string("\"server_type\":\"") + c.contentType + "\""))
        << program.Output() << ice.StatusJson() << ice.ErrorLog();
    EXPECT_TRUE(StatusHas(ice, "\"title\":\"First Title\"")) << ice.StatusJson();
    ASSERT_TRUE(program.WriteLine("AC/DC - Back in Black & more"));
    EXPECT_TRUE(StatusHas(ice, "\"title\":\"AC/DC - Back in Black & more\"")) << ice.StatusJson();

    const fs::path heard = Listen("/live", 4);
    const StreamInfo info = Probe(heard, dir.path() / "probe.out");
    EXPECT_EQ(info.profile, c.profile);
    EXPECT_EQ(info.sampleRate, 44100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_NEAR(MeasureTone(heard, 44100, dir.path()).frequencyHz, 1000.0, 15.0);
    EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(5)), 0) << program.Output();
    ice.Stop();
    // The next case takes fresh ports rather than reusing the ones the stopped server held.
    port = FreePortPair();
  }
}

TEST_F(HeadlessTest, ServerRestartResumesTheStreamAndResendsTheTitle) {
  // The server is held by a unique_ptr, so reset() can destroy it mid-stream and a new one can
  // take the same port.
  auto ice = std::make_unique<Icecast>(dir.path() / "ice", port);
  ASSERT_TRUE(ice->Start()) << ice->ErrorLog();
  Process program;
  ASSERT_TRUE(program.Start(Args(5, "stream.aac", "hack&me", {"32 kbps", "aacPlus", "44.1 kHz", "Stereo"}, port),
                            dir.path() / "program.out", env, true));
  ASSERT_TRUE(StatusHas(*ice, "\"title\":\"First Title\"")) << program.Output();
  ASSERT_TRUE(program.WriteLine("Second Title"));
  ASSERT_TRUE(StatusHas(*ice, "\"title\":\"Second Title\""));

  ice.reset();  // the server goes away in the middle of the stream
  ASSERT_TRUE(WaitFor(std::chrono::seconds(20), [&] {
    return CountLines(program.Output(), "Retrying: HTTP over TCP connection failed.") >= 1;
  })) << program.Output();
  // Refused connects are retried after a pause of a second, and a retry
  // that repeats is told three times, then summed up.
  EXPECT_TRUE(WaitFor(std::chrono::seconds(10), [&] {
    return program.Output().find("Retrying: HTTP over TCP connection failed. (connection refused by 127.0.0.1:") !=
           std::string::npos;
  })) << program.Output();

  // A new directory but the same port, so the program's retries reach it without any change of
  // settings.
  ice = std::make_unique<Icecast>(dir.path() / "ice2", port);
  ASSERT_TRUE(ice->Start()) << ice->ErrorLog();
  // A refused connect ends its attempt at once, so the next one is at most
  // a pause away.
  EXPECT_TRUE(WaitFor(std::chrono::seconds(10),
                      [&] { return ice->StatusJson().find("\"title\":\"Second Title\"") != std::string::npos; }))
      << program.Output() << ice->StatusJson();
  // Still running: the failed attempts while the server was gone did not end the program.
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(5)), 0);
}

// Stands between the program and a server on loopback: takes connections on
// its own port and joins each to the server, but only once Release() was
// called; until then a connection is taken and left unanswered (a server
// slow to answer). Stops with the test.
class HoldingRelay {
 public:
  // Binding to port 0 lets the system choose the port, which getsockname then reads. If bind or
  // listen fails, port() stays 0 and no thread starts, which the test checks.
  explicit HoldingRelay(int serverPort) : serverPort_(serverPort) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(listen_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listen_, 8) != 0) return;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  // The accepter is joined before the pumps, so no pump thread can be added while they are being
  // joined.
  ~HoldingRelay() {
    stop_ = true;
    if (accepter_.joinable()) accepter_.join();
    for (auto& t : pumps_) t.join();
    ::close(listen_);
  }
  int port() const { return port_; }
  int Taken() const { return taken_; }
  void Release() { released_ = true; }

 private:
  // A 50 ms poll means stop_ is looked at least that often, even when nothing connects.
  void Accept() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 50) != 1) continue;
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Counted as soon as accepted, before any pump runs, so a test can tell that the program's
      // connect is sitting unanswered.
      ++taken_;
      pumps_.emplace_back([this, fd] { Pump(fd); });
    }
  }
  // Sleeps in 20 ms steps until Release() or stop, then connects to the server and copies bytes
  // both ways until either side ends.
  void Pump(int client) {
    while (!released_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(static_cast<std::uint16_t>(serverPort_));
    // If stopped first, or if the connect fails, both sockets are simply closed and the program
    // sees its connection drop.
    if (!stop_ && ::connect(server, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
      pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      char buffer[16384];
      while (!stop_) {
        if (::poll(p, 2, 50) <= 0) continue;
        // When both sides are ready, the client is served first; the other side is handled on the
        // next poll.
        const int from = (p[0].revents != 0) ? 0 : 1;
        const ssize_t n = ::recv(p[from].fd, buffer, sizeof buffer, 0);
        // Ends on end of stream, a receive error or a short send; MSG_NOSIGNAL keeps a closed peer
        // from raising SIGPIPE.
        if (n <= 0 || ::send(p[1 - from].fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) break;
      }
    }
    ::close(server);
    ::close(client);
  }

  int serverPort_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> released_{false};
  std::atomic<int> taken_{0};
  std::thread accepter_;
  // Only the accepter thread adds to this list, and the destructor reads it only after joining
  // that thread.
  std::vector<std::thread> pumps_;  // the accepter's until the destructor joins it
};

// A title typed while the connection that will carry the stream is being
// made goes out once the stream is on air, and only once.
TEST_F(HeadlessTest, TitleTypedWhileConnectingIsSentOnce) {
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  HoldingRelay relay(port);
  ASSERT_GT(relay.port(), 0);
  Process program;
  ASSERT_TRUE(
      program.Start(Args(5, "stream.aac", "hack&me", {"32 kbps", "aacPlus", "44.1 kHz", "Stereo"}, relay.port()),
                    dir.path() / "program.out", env, true));
  // Exactly one connection taken and held: the program is in the middle of connecting when the
  // title is typed.
  ASSERT_TRUE(WaitFor(std::chrono::seconds(10), [&] { return relay.Taken() == 1; })) << program.Output();
  ASSERT_TRUE(program.WriteLine("Typed Early"));
  // The session has taken it (the status line shows each title it takes).
  ASSERT_TRUE(WaitFor(std::chrono::seconds(10), [&] { return CountLines(program.Output(), "Typed Early") >= 1; }))
      << program.Output();
  // The held connection is joined to the server only after the session has taken the title.
  relay.Release();
  EXPECT_TRUE(StatusHas(ice, "\"title\":\"Typed Early\"")) << program.Output() << ice.StatusJson();
  // Title updates go out one after the other: once the next one is in, a
  // second copy of the first would have come before it.
  ASSERT_TRUE(program.WriteLine("Typed Later"));
  // The server logs each title it takes.
  auto updates = [&](const std::string& title) {
    int n = 0;
    std::istringstream lines(ice.ErrorLog());
    for (std::string line; std::getline(lines, line);)
      if (line.find("Metadata") != std::string::npos && line.find("\"" + title + "\"") != std::string::npos) ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor(std::chrono::seconds(10), [&] { return updates("Typed Later") == 1; })) << ice.ErrorLog();
  // Checked only after the later title is logged, because updates go out in order and a repeat of
  // the first would come before it.
  EXPECT_EQ(updates("Typed Early"), 1) << ice.ErrorLog();
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(5)), 0) << program.Output();
}

TEST_F(HeadlessTest, PasswordFromFileOrEnvironmentLogsInAndStaysOutOfTheProcessList) {
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  const fs::path passFile = dir.path() / "source.pass";
  WriteFileText(passFile, "hack&me\n");
  struct Case {
    const char* name;
    bool passwordFile;
    const char* environment;  // VANTREL_PASS, or none
  } cases[] = {{"password file", true, nullptr},
               {"environment", false, "hack&me"},
               {"password file before environment", true, "wrong"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = Args(5, "stream.aac", "", {"32 kbps", "aacPlus", "44.1 kHz", "Stereo"}, port);
    // Args with an empty password puts exactly "Pass=" in the list, which makes it easy to find
    // here.
    const auto pass = std::find(args.begin(), args.end(), "Pass=");
    ASSERT_NE(pass, args.end());
    // Removes the "--set" before it together with the setting, so no password comes from the
    // command line.
    args.erase(pass - 1, pass + 1);
    if (c.passwordFile) args.insert(args.end(), {"--password-file", passFile.string()});
    // The whole log, debugging detail included, goes to the output as well.
    args.push_back("-vv");
    auto runEnv = env;
    if (c.environment != nullptr) runEnv["VANTREL_PASS"] = c.environment;
    Process program;
    ASSERT_TRUE(program.Start(args, dir.path() / "program.out", runEnv));
    EXPECT_TRUE(StatusHas(ice, "\"server_name\":\"Vantrel Test Stream\"")) << program.Output();
    // The kernel's copy of the arguments is separated by NUL bytes, turned into blanks here so it
    // can be searched as one text.
    std::string cmdline = ReadFileText("/proc/" + std::to_string(program.Pid()) + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    EXPECT_NE(cmdline.find("--headless"), std::string::npos) << cmdline;
    const std::string ps = RunCommand({"ps", "-ww", "-o", "args=", "-p", std::to_string(program.Pid())},
                                      dir.path() / "ps.out", std::chrono::seconds(10));
    EXPECT_NE(ps.find("--headless"), std::string::npos) << ps;
    // "hack" is part of the password, so it must appear in neither the kernel's argument list nor
    // ps's view of it.
    for (const std::string& seen : {cmdline, ps}) EXPECT_EQ(seen.find("hack"), std::string::npos) << seen;
    EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(5)), 0) << program.Output();
    // The program's output is also searched at the most verbose log level, not just its argument
    // list.
    EXPECT_EQ(program.Output().find("hack"), std::string::npos) << program.Output();
    EXPECT_EQ(program.Output().find("c239tbWjHkgkI2wkiJV="), std::string::npos) << "the credentials as sent";
    // The mount is free again before the next case logs in.
    ASSERT_TRUE(WaitFor(std::chrono::seconds(10),
                        [&] { return ice.StatusJson().find("Vantrel Test Stream") == std::string::npos; }));
  }
}

TEST_F(HeadlessTest, WrongPasswordRetriesAboutOnceASecondWithoutAnError) {
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  Process program;
  ASSERT_TRUE(program.Start(Args(5, "stream.aac", "wrong", {"32 kbps", "aacPlus", "44.1 kHz", "Stereo"}, port),
                            dir.path() / "program.out", env));
  // Over 6 s, retries about once a second should give between 3 and 7 "Retrying" lines.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const std::string out = program.Output();
  const int retries = CountLines(out, "Retrying: HTTP over TCP connection failed.");
  EXPECT_GE(retries, 3) << out;
  EXPECT_LE(retries, 7) << out;
  // A refused login is reported as a retry, never as an error line.
  EXPECT_EQ(CountLines(out, "] error: "), 0) << out;
  const auto before = Clock::now();
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(5)), 0);
  // Stopping must take under 3 s even while the program is between retries.
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(3));
}

TEST_F(HeadlessTest, UnreachableServerRetriesEveryTwentySecondsAndStopsPromptly) {
  // A listener whose queue is full: connects to it get no answer at all, so
  // every attempt runs into the connection limit.
  testing::TestListener silent(0, 0);
  ASSERT_TRUE(silent.ok());
  std::vector<UniqueFd> held;
  bool hangs = false;
  // Up to 64 non-blocking connects, stopping at the first one not completed within 200 ms; they
  // are all kept open so the queue stays full.
  for (int i = 0; i < 64 && !hangs; ++i) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in addr = Loopback(silent.port());
    ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    pollfd p{fd.get(), POLLOUT, 0};
    hangs = ::poll(&p, 1, 200) == 0;
    held.push_back(std::move(fd));
  }
  if (!hangs) GTEST_SKIP() << "connects to a full listener do not hang here";
  port = silent.port();
  Process program;
  ASSERT_TRUE(program.Start(Args(5, "stream.aac", "hack&me", {"32 kbps", "aacPlus", "44.1 kHz", "Stereo"}, port),
                            dir.path() / "program.out", env));
  // No retry within 15 s, then exactly one by 27 s: this fits a single attempt cut off after 20 s,
  // as the "within 20 s" text expects.
  std::this_thread::sleep_for(std::chrono::seconds(15));
  EXPECT_EQ(CountLines(program.Output(), "Retrying"), 0) << program.Output();
  EXPECT_TRUE(WaitFor(std::chrono::seconds(12), [&] { return CountLines(program.Output(), "Retrying") == 1; }))
      << program.Output();
  EXPECT_NE(program.Output().find("(no answer from 127.0.0.1:" + std::to_string(port) + " within 20 s)"),
            std::string::npos)
      << program.Output();
  const auto before = Clock::now();
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(5)), 0);
  // The program must not wait out an attempt already under way when told to stop.
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(3));
}

TEST_F(HeadlessTest, FatalErrorExitsWithThreeAndSaysWhy) {
  // The sound device opens once the server took the stream.
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  std::vector<std::string> args = Args(5, "stream.aac", "hack&me", {"32 kbps", "aacPlus", "44.1 kHz", "Stereo"}, port);
  // A device ALSA lists that does not open (its card is gone): accepted as
  // an input, it fails the stream once the server took it.
  WriteFileText(dir.path() / "asound.conf",
                "pcm.!default { type null }\n"
                "pcm.vtgone { type hw card 99 hint { show on description \"Unplugged Card\" } }\n");
  env["ALSA_CONFIG_PATH"] = (dir.path() / "asound.conf").string();
  // Index 3 is the "tone" after "--input", so the input becomes the ALSA device named in the file
  // written above.
  args[3] = "vtgone";
  Process program;
  ASSERT_TRUE(program.Start(args, dir.path() / "program.out", env));
  // An input that fails once streaming has begun ends the run with exit code 3.
  EXPECT_EQ(program.Wait(std::chrono::seconds(30)), 3) << program.Output();
  EXPECT_EQ(CountLines(program.Output(), "Unable to open sound device"), 1)
      << "said once where standard output and error are one file: " << program.Output();
}

TEST_F(HeadlessTest, DurationStopsTheRunAndTheStoreStaysUntouched) {
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  Process program;
  auto args = Args(5, "stream.aac", "hack&me", {"32 kbps", "aacPlus", "44.1 kHz", "Stereo"}, port);
  args.insert(args.end(), {"--duration", "3"});
  ASSERT_TRUE(program.Start(args, dir.path() / "program.out", env));
  EXPECT_EQ(program.Wait(std::chrono::seconds(15)), 0) << program.Output();
  // Without --save, a finished run writes no store file.
  EXPECT_FALSE(fs::exists(fs::path(env["XDG_CONFIG_HOME"]) / "Halvern" / "vantrel-pc.conf"));

  args.push_back("--save");
  Process saving;
  ASSERT_TRUE(saving.Start(args, dir.path() / "saving.out", env));
  EXPECT_EQ(saving.Wait(std::chrono::seconds(15)), 0) << saving.Output();
  const fs::path store = fs::path(env["XDG_CONFIG_HOME"]) / "Halvern" / "vantrel-pc.conf";
  ASSERT_TRUE(fs::exists(store));
  // The store is readable and writable only by its owner, and by nobody else.
  EXPECT_EQ(fs::status(store).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(ReadFileText(store).find("Vantrel Test Stream"), std::string::npos);
  EXPECT_EQ(ReadFileText(store).find("hack&me"), std::string::npos);  // the password is stored enciphered
}

}  // namespace
}  // namespace vantrel::testing
