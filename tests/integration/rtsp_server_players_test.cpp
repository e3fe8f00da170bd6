// Method 1 end to end: the program, headless, is the RTSP server; FFmpeg and
// GStreamer connect as players and must decode the 1 kHz test tone.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "http_out/loopback.hpp"
#include "integration/peers.hpp"
#include "settings/encoding_lists.hpp"

namespace vantrel::testing {
namespace {

struct Audio {
  std::string bitrate, codec, rate, channel;
};

std::vector<std::string> AudioSets(const Audio& a) {
  auto position = [](const std::vector<std::string>& list, const std::string& text) {
    const auto it = std::find(list.begin(), list.end(), text);
    EXPECT_NE(it, list.end()) << text;
    return std::to_string(it - list.begin());
  };
  const auto& bitrates = BitrateTexts();
  const int b = static_cast<int>(std::find(bitrates.begin(), bitrates.end(), a.bitrate) - bitrates.begin());
  return {"--set", "Bitrate=" + position(bitrates, a.bitrate),
          "--set", "Encoder=" + position(OfferedCodecs(b), a.codec),
          "--set", "Sample Rate=" + position(OfferedRates(b, a.codec), a.rate),
          "--set", "Channel=" + position(OfferedChannels(b, a.codec, a.rate), a.channel)};
}

// A UDP socket on loopback that counts as a player's RTP port.
struct UdpProbeSocket {
  UdpProbeSocket() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sa = Loopback(0);
    socklen_t len = sizeof sa;
    ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  bool Receives(int timeoutMs) {
    pollfd p{fd.get(), POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
  }
  UniqueFd fd;
  int port = 0;
};

const Audio kLc{"128 kbps", "AAC", "44.1 kHz", "Stereo"};
const Audio kHe{"64 kbps", "aacPlus", "44.1 kHz", "Stereo"};

class RtspServerPlayersTest : public ::testing::Test {
 protected:
  // Players follow Content-Base, which names the address they reached the
  // server on: 127.0.0.1 here, whatever this computer's name resolves to.
  void SetUp() override { env = IsolatedEnv(dir.path() / "home"); }

  // Starts the program as the server; the port it reports, or 0.
  int StartServer(Process& program, int rtspType, const Audio& audio, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {ProgramPath().string(),
                                     "--headless",
                                     "--input",
                                     "tone",
                                     "--set",
                                     "Stream Method=1",
                                     "--set",
                                     "RTSP Type=" + std::to_string(rtspType),
                                     "--set",
                                     "Port=" + std::to_string(FreePortPair()),
                                     "--set",
                                     "Filename=stream.sdp"};
    for (auto& a : AudioSets(audio)) args.push_back(a);
    for (auto& a : extra) args.push_back(a);
    if (!program.Start(args, dir.path() / ("program" + std::to_string(++runs) + ".out"), env, true)) return 0;
    return WaitForPort(program);
  }

  static int WaitForPort(Process& program) {
    static const std::regex kReady("Server is ready: rtsp://127\\.0\\.0\\.1:([0-9]+)/stream\\.sdp");
    int port = 0;
    WaitFor(std::chrono::seconds(20), [&] {
      std::smatch m;
      const std::string out = program.Output();
      if (std::regex_search(out, m, kReady)) port = std::stoi(m[1]);
      return port != 0 || !program.Running();
    });
    return port;
  }

  std::string Url(int port, const std::string& credentials = "") {
    return "rtsp://" + credentials + "127.0.0.1:" + std::to_string(port) + "/stream.sdp";
  }

  // FFmpeg as a player: `seconds` of the stream decoded to a WAV file.
  fs::path FfmpegPlay(const std::string& url, int seconds, int* exitCode = nullptr) {
    const fs::path wav = dir.path() / ("ffmpeg" + std::to_string(++plays) + ".wav");
    RunCommand({"ffmpeg", "-v", "error", "-y", "-rtsp_transport", "udp", "-i", url, "-t", std::to_string(seconds),
                wav.string()},
               dir.path() / ("ffmpeg" + std::to_string(plays) + ".out"), std::chrono::seconds(seconds + 30), exitCode);
    return wav;
  }

  // GStreamer as a player: rtspsrc over UDP, decoded, ended with EOS after
  // `seconds`.
  fs::path GstPlay(const std::string& url, int seconds) {
    const fs::path wav = dir.path() / ("gst" + std::to_string(++plays) + ".wav");
    Process gst;
    if (!gst.Start({"gst-launch-1.0", "-e", "-q", "rtspsrc", "location=" + url, "protocols=udp", "latency=200", "!",
                    "decodebin", "!", "audioconvert", "!", "audioresample", "!", "wavenc", "!", "filesink",
                    "location=" + wav.string()},
                   dir.path() / ("gst" + std::to_string(plays) + ".out")))
      return wav;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    gst.Stop(SIGINT, std::chrono::seconds(10));
    return wav;
  }

  void ExpectTone(const fs::path& wav, const std::string& what) {
    const ToneInfo tone = MeasureTone(wav, 44100, dir.path());
    EXPECT_GT(tone.samples, 44100u) << what << ": at least a second decoded";
    EXPECT_NEAR(tone.frequencyHz, 1000.0, 15.0) << what;
    EXPECT_NEAR(tone.peakDbfs, -18.0, 3.0) << what;
  }

  TempDir dir;
  std::map<std::string, std::string> env;
  int runs = 0;
  int plays = 0;
};

TEST_F(RtspServerPlayersTest, FfmpegAndGstreamerDecodeTheToneForBothPayloadsAndCodecs) {
  struct Case {
    int rtspType;
    Audio audio;
    const char* what;
  } cases[] = {{0, kLc, "MPEG4-GENERIC, AAC-LC"},
               {0, kHe, "MPEG4-GENERIC, HE-AAC"},
               {1, kLc, "MP4A-LATM, AAC-LC"},
               {1, kHe, "MP4A-LATM, HE-AAC"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Process program;
    const int port = StartServer(program, c.rtspType, c.audio);
    ASSERT_GT(port, 0) << program.Output();
    ExpectTone(FfmpegPlay(Url(port), 4), std::string("ffmpeg, ") + c.what);
    ExpectTone(GstPlay(Url(port), 5), std::string("gstreamer, ") + c.what);
    EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(12)), 0) << program.Output();
    const std::string out = program.Output();
    EXPECT_GE(CountLines(out, "Player started: 127.0.0.1:"), 2) << out;
    EXPECT_GE(CountLines(out, "Player left: 127.0.0.1:"), 2) << out;
    EXPECT_EQ(CountLines(out, "Retrying"), 0) << out;
  }
}

TEST_F(RtspServerPlayersTest, DigestCredentialsInTheUrlPlayAndAWrongPasswordDoesNot) {
  Process program;
  const int port = StartServer(program, 0, kHe, {"--set", "User=ann", "--set", "Pass=s3cret"});
  ASSERT_GT(port, 0) << program.Output();
  ExpectTone(FfmpegPlay(Url(port, "ann:s3cret@"), 3), "right password");

  int exitCode = 0;
  FfmpegPlay(Url(port, "ann:wrong@"), 2, &exitCode);
  EXPECT_NE(exitCode, 0);
  EXPECT_NE(ReadFileText(dir.path() / ("ffmpeg" + std::to_string(plays) + ".out")).find("401"), std::string::npos);
  FfmpegPlay(Url(port), 2, &exitCode);
  EXPECT_NE(exitCode, 0) << "no credentials, no stream";

  // On the wire: the wrong answer gets the challenge again, never the
  // description.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in sa = Loopback(port);
  ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
  const std::string describe = "DESCRIBE " + Url(port) + " RTSP/1.0\r\nCSeq: 1\r\n";
  SendAll(fd.get(), describe + "\r\n");
  const std::string challenge = ReadUntil(fd.get(), "\r\n\r\n", 3000);
  EXPECT_NE(challenge.find("RTSP/1.0 401 Unauthorized\r\n"), std::string::npos) << challenge;
  SendAll(fd.get(), describe +
                        "Authorization: Digest username=\"ann\", realm=\"Climafs-MU Tgsvbq\", nonce=\"x\", "
                        "uri=\"" +
                        Url(port) + "\", response=\"00000000000000000000000000000000\"\r\n\r\n");
  const std::string again = ReadUntil(fd.get(), "\r\n\r\n", 3000);
  EXPECT_EQ(again.rfind("RTSP/1.0 401 Unauthorized\r\n", 0), 0u) << again;
  EXPECT_EQ(again.find("v=0"), std::string::npos);
  EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(12)), 0) << program.Output();
}

TEST_F(RtspServerPlayersTest, ThreePlayersAtOnceAndOneLeavingEarly) {
  Process program;
  const int port = StartServer(program, 0, kLc);
  ASSERT_GT(port, 0) << program.Output();
  fs::path wavs[3];
  std::thread players[3];
  const int seconds[3] = {5, 5, 2};
  for (int i = 0; i < 3; ++i) {
    wavs[i] = dir.path() / ("three" + std::to_string(i) + ".wav");
    players[i] = std::thread([&, i] {
      RunCommand({"ffmpeg", "-v", "error", "-y", "-rtsp_transport", "udp", "-i", Url(port), "-t",
                  std::to_string(seconds[i]), wavs[i].string()},
                 dir.path() / ("three" + std::to_string(i) + ".out"), std::chrono::seconds(40));
    });
  }
  // The short one has left while the others still play.
  EXPECT_TRUE(WaitFor(std::chrono::seconds(20), [&] { return CountLines(program.Output(), "Player left") >= 1; }))
      << program.Output();
  for (auto& t : players) t.join();
  for (int i = 0; i < 3; ++i) ExpectTone(wavs[i], "player " + std::to_string(i));
  const ToneInfo shortOne = MeasureTone(wavs[2], 44100, dir.path());
  const ToneInfo longOne = MeasureTone(wavs[0], 44100, dir.path());
  EXPECT_GT(longOne.samples, shortOne.samples + 44100u) << "the others went on after the short one left";
  EXPECT_TRUE(WaitFor(std::chrono::seconds(5), [&] { return CountLines(program.Output(), "Player left") >= 3; }))
      << program.Output();
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(12)), 0) << program.Output();
}

TEST_F(RtspServerPlayersTest, NinthConnectionIsRefusedAndAStayingPlayerDoesNotHoldTheStop) {
  Process program;
  const int port = StartServer(program, 0, kLc);
  ASSERT_GT(port, 0) << program.Output();
  const sockaddr_in sa = Loopback(port);
  std::vector<UniqueFd> eight;
  for (int i = 0; i < 8; ++i) {
    eight.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(eight.back().get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
    SendAll(eight.back().get(), "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    EXPECT_NE(ReadUntil(eight.back().get(), "\r\n\r\n", 3000).find("200 OK"), std::string::npos);
  }
  UniqueFd ninth(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(ninth.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
  SendAll(ninth.get(), "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
  EXPECT_EQ(ReadToClose(ninth.get(), 5000), "RTSP/1.0 404 Stream Not Found\r\nCSeq: 1\r\n\r\n");

  // A player that set up and plays keeps its connection open; stop anyway.
  UdpProbeSocket rtp;
  SendAll(eight[0].get(), "SETUP " + Url(port) + "/trackID=1 RTSP/1.0\r\nCSeq: 2\r\nTransport: RTP/AVP;unicast;" +
                              "client_port=" + std::to_string(rtp.port) + "-" + std::to_string(rtp.port + 1) +
                              "\r\n\r\n");
  EXPECT_NE(ReadUntil(eight[0].get(), "\r\n\r\n", 3000).find("200 OK"), std::string::npos);
  SendAll(eight[0].get(), "PLAY " + Url(port) + " RTSP/1.0\r\nCSeq: 3\r\n\r\n");
  EXPECT_NE(ReadUntil(eight[0].get(), "\r\n\r\n", 3000).find("200 OK"), std::string::npos);
  EXPECT_TRUE(rtp.Receives(3000)) << "RTP arrives";
  const auto before = Clock::now();
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(12)), 0) << program.Output();
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(11));
  EXPECT_EQ(ReadToClose(eight[0].get(), 3000).find("RTSP"), std::string::npos) << "closed by the server";
}

TEST_F(RtspServerPlayersTest, DefaultServerOnAFreshStorePrintsTheUrlAndServesAac) {
  Process program;
  ASSERT_TRUE(program.Start({ProgramPath().string(), "--headless", "--input", "tone", "--default-server"},
                            dir.path() / "default.out", env, true));
  const int port = WaitForPort(program);
  ASSERT_GT(port, 0) << program.Output();
  const std::string out = program.Output();
  EXPECT_NE(out.find("ffplay -nodisp " + Url(port)), std::string::npos) << out;
  const StreamInfo info = Probe(Url(port), dir.path() / "probe.out");
  EXPECT_EQ(info.codecName, "aac");
  EXPECT_EQ(info.sampleRate, 44100);
  EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(12)), 0) << program.Output();
  EXPECT_FALSE(fs::exists(dir.path() / "home" / "config" / "Halvern" / "vantrel-pc.conf"))
      << "the store stays unwritten";
}

}  // namespace
}  // namespace vantrel::testing
