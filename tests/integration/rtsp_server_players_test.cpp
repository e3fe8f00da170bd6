// Method 1 end to end: the program, headless, is the RTSP server; FFmpeg and
// GStreamer connect as players and must decode the 1 kHz test tone.

#include "integration/rtsp_players.hpp"

namespace vantrel::testing {
namespace {

class RtspServerPlayersTest : public RtspPlayersFixture {};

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
  // The operator hears of the two wrong answers (FFmpeg's and the one
  // above), not of the challenges every player gets first.
  EXPECT_EQ(CountLines(program.Output(), "Player refused (wrong user name or password): 127.0.0.1:"), 2)
      << program.Output();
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
  // The ninth is turned away at once, before it says a word, and so is a
  // tenth; the operator hears of it once, not of every connection.
  for (int extra = 0; extra < 2; ++extra) {
    UniqueFd turnedAway(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(turnedAway.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa), 0);
    const auto connected = Clock::now();
    const std::string reply = ReadToClose(turnedAway.get(), 5000);
    EXPECT_EQ(reply.rfind("RTSP/1.0 503 Service Unavailable\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\n\r\n"), std::string::npos) << "a whole response: " << reply;
    EXPECT_LT(Clock::now() - connected, std::chrono::seconds(4)) << "closed by the server, not by the wait";
  }
  EXPECT_TRUE(WaitFor(std::chrono::seconds(5), [&] {
    return CountLines(program.Output(), "Player refused (server full): 127.0.0.1:") >= 1;
  })) << program.Output();
  // The eight still hold their slots and are answered.
  for (auto& held : eight) {
    SendAll(held.get(), "OPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n");
    EXPECT_NE(ReadUntil(held.get(), "\r\n\r\n", 3000).find("200 OK"), std::string::npos);
  }

  // A player that set up and plays keeps its connection open; stop anyway.
  UdpProbeSocket rtp;
  SendAll(eight[0].get(), "SETUP " + Url(port) + "/trackID=1 RTSP/1.0\r\nCSeq: 3\r\nTransport: RTP/AVP;unicast;" +
                              "client_port=" + std::to_string(rtp.port) + "-" + std::to_string(rtp.port + 1) +
                              "\r\n\r\n");
  EXPECT_NE(ReadUntil(eight[0].get(), "\r\n\r\n", 3000).find("200 OK"), std::string::npos);
  SendAll(eight[0].get(), "PLAY " + Url(port) + " RTSP/1.0\r\nCSeq: 4\r\n\r\n");
  EXPECT_NE(ReadUntil(eight[0].get(), "\r\n\r\n", 3000).find("200 OK"), std::string::npos);
  EXPECT_TRUE(rtp.Receives(3000)) << "RTP arrives";
  const auto before = Clock::now();
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(12)), 0) << program.Output();
  EXPECT_LT(Clock::now() - before, std::chrono::seconds(11));
  EXPECT_EQ(ReadToClose(eight[0].get(), 3000).find("RTSP"), std::string::npos) << "closed by the server";
  EXPECT_EQ(CountLines(program.Output(), "Player refused (server full)"), 1) << program.Output();
}

// With a user name and password, nothing that reaches the stream is served
// without them, and a Digest answer counts only on the connection that was
// given its nonce and only for the URI it was computed for.
TEST_F(RtspServerPlayersTest, CredentialsGuardEveryRequestAndAnAnswerCannotBeReplayed) {
  const std::string user = "ann", password = "s3cret";
  Process program;
  const int port = StartServer(program, 0, kLc, {"--set", "User=" + user, "--set", "Pass=" + password});
  ASSERT_GT(port, 0) << program.Output();
  const std::string base = Url(port), track = Url(port) + "/trackID=1";

  // The challenge of a response: realm and nonce.
  struct Challenge {
    std::string realm, nonce;
  };
  auto challengeOf = [](const std::string& response) {
    const std::string value = HeaderOf(response, "WWW-Authenticate");
    EXPECT_EQ(value.rfind("Digest ", 0), 0u) << response;
    return Challenge{ParamOf(value, "realm"), ParamOf(value, "nonce")};
  };

  // SETUP and PLAY with no credentials: challenged, no session, no RTP.
  UdpProbeSocket rtp;
  const std::string transport = "Transport: RTP/AVP;unicast;client_port=" + rtp.ClientPorts() + "\r\n";
  RawRtspClient a(port);
  ASSERT_TRUE(a.Connected());
  const std::string setup = a.Request("SETUP", track, transport);
  EXPECT_EQ(StatusOf(setup), 401) << setup;
  EXPECT_EQ(HeaderOf(setup, "Session"), "") << setup;
  const std::string play = a.Request("PLAY", base);
  EXPECT_EQ(StatusOf(play), 401) << play;
  EXPECT_EQ(rtp.CountFor(1500), 0) << "no RTP without credentials";

  // The right answer on this connection is served (so the refusals above
  // and below are the credentials' doing).
  Challenge c = challengeOf(play);
  ASSERT_FALSE(c.nonce.empty());
  EXPECT_EQ(c.realm, "Climafs-MU Tgsvbq");
  const std::string describeAnswer = DigestHeader(user, c.realm, password, "DESCRIBE", base, c.nonce);
  const std::string described = a.Request("DESCRIBE", base, describeAnswer);
  ASSERT_EQ(StatusOf(described), 200) << described;
  EXPECT_NE(described.find("\r\n\r\nv=0"), std::string::npos) << described;

  // An answer computed for another URI (of the same server) is refused,
  // with a fresh nonce.
  const std::string elsewhere = "rtsp://127.0.0.1:" + std::to_string(port) + "/other.sdp";
  const std::string wrongUri =
      a.Request("DESCRIBE", base, DigestHeader(user, c.realm, password, "DESCRIBE", elsewhere, c.nonce));
  EXPECT_EQ(StatusOf(wrongUri), 401) << wrongUri;
  EXPECT_EQ(wrongUri.find("v=0"), std::string::npos);
  const Challenge fresh = challengeOf(wrongUri);
  EXPECT_NE(fresh.nonce, c.nonce) << "every challenge has its own nonce";
  c = fresh;

  // SETUP and PLAY with right answers: the stream flows.
  const std::string setupAnswer = DigestHeader(user, c.realm, password, "SETUP", track, c.nonce);
  const std::string setupOk = a.Request("SETUP", track, transport + setupAnswer);
  ASSERT_EQ(StatusOf(setupOk), 200) << setupOk;
  const std::string session = HeaderOf(setupOk, "Session").substr(0, HeaderOf(setupOk, "Session").find(';'));
  EXPECT_GE(session.size(), 8u) << setupOk;
  const std::string playAnswer = DigestHeader(user, c.realm, password, "PLAY", base, c.nonce);
  const std::string playOk = a.Request("PLAY", base, "Session: " + session + "\r\n" + playAnswer);
  ASSERT_EQ(StatusOf(playOk), 200) << playOk;
  EXPECT_GT(rtp.CountFor(1000), 20) << "RTP with the right credentials";

  // The answers captured above, replayed on a new connection, are refused:
  // before it was challenged, and after (its nonce is another).
  UdpProbeSocket replayRtp;
  const std::string replayTransport = "Transport: RTP/AVP;unicast;client_port=" + replayRtp.ClientPorts() + "\r\n";
  RawRtspClient b(port);
  ASSERT_TRUE(b.Connected());
  Challenge own;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "replayed before a challenge" : "replayed after a challenge");
    const std::string d = b.Request("DESCRIBE", base, describeAnswer);
    EXPECT_EQ(StatusOf(d), 401) << d;
    EXPECT_EQ(d.find("v=0"), std::string::npos) << d;
    EXPECT_NE(challengeOf(d).nonce, c.nonce);
    const std::string s = b.Request("SETUP", track, replayTransport + setupAnswer);
    EXPECT_EQ(StatusOf(s), 401) << s;
    const std::string p = b.Request("PLAY", base, "Session: " + session + "\r\n" + playAnswer);
    EXPECT_EQ(StatusOf(p), 401) << p;
    own = challengeOf(p);
  }
  EXPECT_EQ(replayRtp.CountFor(1000), 0) << "no RTP for a replayed answer";
  // The new connection's own nonce works (the replays were refused for
  // what they were, not for the connection).
  const std::string ownDescribe =
      b.Request("DESCRIBE", base, DigestHeader(user, own.realm, password, "DESCRIBE", base, own.nonce));
  EXPECT_EQ(StatusOf(ownDescribe), 200) << ownDescribe;

  EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(12)), 0) << program.Output();
  EXPECT_EQ(CountLines(program.Output(), "Player started: 127.0.0.1:"), 1) << program.Output();
}

// RTP over TCP, interleaved on the player's RTSP connection, as players use
// it behind NAT or a firewall: mpv with its defaults, FFmpeg and GStreamer
// told to use TCP. None of them falls back to UDP when TCP is refused.
TEST_F(RtspServerPlayersTest, PlayersOverTcpDecodeTheTone) {
  Process program;
  const int port = StartServer(program, 0, kLc);
  ASSERT_GT(port, 0) << program.Output();

  const fs::path mpvWav = NextFile("mpv", ".wav");
  Process mpv;
  ASSERT_TRUE(mpv.Start({"mpv", "--no-config", "--no-terminal", "--no-video", "--ao=pcm",
                         "--ao-pcm-file=" + mpvWav.string(), "--length=5", Url(port)},
                        mpvWav.string() + ".out", env));
  EXPECT_EQ(mpv.Wait(std::chrono::seconds(40)), 0) << ReadFileText(mpvWav.string() + ".out");
  ExpectTone(mpvWav, "mpv");

  int exitCode = -1;
  const fs::path ffmpegWav = FfmpegPlay(Url(port), 4, &exitCode, "tcp");
  EXPECT_EQ(exitCode, 0) << ReadFileText(dir.path() / (ffmpegWav.stem().string() + ".out"));
  ExpectTone(ffmpegWav, "ffmpeg over TCP");
  ExpectTone(GstPlay(Url(port), 5, "tcp"), "gstreamer over TCP");

  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(12)), 0) << program.Output();
  const std::string out = program.Output();
  EXPECT_EQ(CountLines(out, "Player started: 127.0.0.1:"), 3) << out;
  EXPECT_EQ(CountLines(out, "Player left: 127.0.0.1:"), 3) << out;
  EXPECT_EQ(CountLines(out, "Retrying"), 0) << out;
}

TEST_F(RtspServerPlayersTest, DefaultServerOnAFreshStorePrintsTheUrlAndServesAac) {
  Process program;
  ASSERT_TRUE(program.Start({ProgramPath().string(), "--headless", "--input", "tone", "--default-server"},
                            dir.path() / "default.out", env, true));
  const int port = WaitForPort(program);
  ASSERT_GT(port, 0) << program.Output();
  const std::string out = program.Output();
  EXPECT_NE(out.find("ffplay -nodisp " + Url(port)), std::string::npos) << out;
  EXPECT_EQ(out.find("stream.example.com"), std::string::npos)
      << "the remote server's address, which the internal server does not use, is not named: " << out;
  const StreamInfo info = Probe(Url(port), dir.path() / "probe.out");
  EXPECT_EQ(info.codecName, "aac");
  EXPECT_EQ(info.sampleRate, 44100);
  EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(12)), 0) << program.Output();
  EXPECT_FALSE(fs::exists(dir.path() / "home" / "config" / "Halvern" / "vantrel-pc.conf"))
      << "the store stays unwritten";
}

}  // namespace
}  // namespace vantrel::testing
