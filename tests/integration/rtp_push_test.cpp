// The RTSP push (stream method 0) of the real program, run headless: against
// FFmpeg in listen mode as the receiver, and against a scripted server for
// authentication and the refusals that switch to the record form.

#include <gtest/gtest.h>

#include <algorithm>

#include "integration/peers.hpp"
#include "rtp_out/rtsp_auth.hpp"
#include "rtp_out/rtsp_test_server.hpp"
#include "settings/encoding_lists.hpp"

namespace vantrel::testing {
namespace {

// The four settings as the texts shown in the program's lists, for example "64 kbps", "aacPlus",
// "44.1 kHz", "Stereo".
struct Audio {
  std::string bitrate, codec, rate, channel;
};

// Turns each text into its index in the list the program offers, because the settings are given by
// position. The lists depend on one another: the codecs depend on the bitrate, the rates on
// bitrate and codec, and the channels on all three. A text missing from its list is reported as a
// non-fatal failure.
std::vector<std::string> AudioSettings(const Audio& a) {
  auto position = [](const std::vector<std::string>& list, const std::string& text) {
    const auto it = std::find(list.begin(), list.end(), text);
    EXPECT_NE(it, list.end()) << text;
    return std::to_string(it - list.begin());
  };
  const auto& bitrates = BitrateTexts();
  // The bitrate index is also needed as an int, to look up the lists that depend on it.
  const int b = static_cast<int>(std::find(bitrates.begin(), bitrates.end(), a.bitrate) - bitrates.begin());
  return {"--set", "Bitrate=" + position(bitrates, a.bitrate),
          "--set", "Encoder=" + position(OfferedCodecs(b), a.codec),
          "--set", "Sample Rate=" + position(OfferedRates(b, a.codec), a.rate),
          "--set", "Channel=" + position(OfferedChannels(b, a.codec, a.rate), a.channel)};
}

std::vector<std::string> PushArgs(int port, int rtspType, const Audio& audio,
                                  const std::vector<std::string>& extra = {}) {
  // "Filename=stream.sdp" must match the path the FFmpeg listener waits on. The Stream Name comes
  // back as the SDP "s=" line that the Digest test checks.
  std::vector<std::string> args = {ProgramPath().string(),
                                   "--headless",
                                   "-v",
                                   "--input",
                                   "tone",
                                   "--set",
                                   "Stream Method=0",
                                   "--set",
                                   "URL=rtsp://127.0.0.1",
                                   "--set",
                                   "Port=" + std::to_string(port),
                                   "--set",
                                   "Filename=stream.sdp",
                                   "--set",
                                   "RTSP Type=" + std::to_string(rtspType),
                                   "--set",
                                   "Stream Name=Vantrel Push Test",
                                   "--set",
                                   "Stream Description=A tone over RTSP"};
  for (auto& a : AudioSettings(audio)) args.push_back(a);
  for (const auto& e : extra) args.push_back(e);
  return args;
}

// True while something listens on the loopback TCP port (read from the
// kernel's table, so the single-shot FFmpeg listener is not disturbed).
bool IsListening(int port) {
  // The port is printed as four uppercase hex digits, the form /proc/net/tcp uses after the colon,
  // so 8554 becomes "216A". Eight bytes hold any 16-bit port plus the terminator.
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", port);
  const std::string table = ReadFileText("/proc/net/tcp");
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index, local, remote, state;
    fields >> index >> local >> remote >> state;
    // State "0A" is a listening socket. The table's header line has "st" in that field, so it
    // never matches. Only the port suffix is compared, so a listener on any IPv4 address counts.
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 4) == hex) return true;
  }
  return false;
}

class RtpPushTest : public ::testing::Test {
 protected:
  // Each test gets its own home directory, so the program's environment is not shared between
  // tests.
  void SetUp() override { env = IsolatedEnv(dir.path() / "home"); }

  // One FFmpeg listener; its input ends with the push or after `seconds`.
  bool StartReceiver(Process& p, int port, const fs::path& out, int seconds, const std::string& name) {
    // "-rtsp_flags listen" makes FFmpeg the RTSP server that accepts a push. "-t" caps the
    // recording, so the receiver exits by itself. "-c copy" stores the AAC unchanged, so the probe
    // sees the profile that was sent.
    if (!p.Start({"ffmpeg", "-hide_banner", "-nostdin", "-y", "-rtsp_flags", "listen", "-timeout", "20", "-i",
                  "rtsp://127.0.0.1:" + std::to_string(port) + "/stream.sdp", "-t", std::to_string(seconds), "-c",
                  "copy", out.string()},
                 dir.path() / (name + ".log")))
      return false;
    // Reports success only once the port is in the listening table, so the push never starts
    // before the receiver is ready.
    return WaitFor(std::chrono::seconds(10), [&] { return IsListening(port); });
  }

  // Holds every log, recording and probe file, plus the home directory used by SetUp.
  TempDir dir;
  std::map<std::string, std::string> env;
};

TEST_F(RtpPushTest, FfmpegReceivesAndDecodesTheTone) {
  struct Case {
    int rtspType;
    Audio audio;
    const char* profile;
    int rate, channels;
  };
  // Each case is run in both RTSP types. "Stereo v2" selects HE-AACv2, which still decodes to two
  // channels. The profile, rate and channel count are what the probe must report.
  const Case cases[] = {
      {0, {"128 kbps", "AAC", "44.1 kHz", "Stereo"}, "LC", 44100, 2},
      {1, {"128 kbps", "AAC", "48 kHz", "Mono"}, "LC", 48000, 1},
      {0, {"64 kbps", "aacPlus", "44.1 kHz", "Stereo"}, "HE-AAC", 44100, 2},
      {1, {"48 kbps", "aacPlus", "48 kHz", "Stereo"}, "HE-AAC", 48000, 2},
      {0, {"32 kbps", "aacPlus", "44.1 kHz", "Stereo v2"}, "HE-AACv2", 44100, 2},
      {1, {"32 kbps", "aacPlus", "44.1 kHz", "Stereo v2"}, "HE-AACv2", 44100, 2},
  };
  // Numbers the output and log files so that the cases do not overwrite each other's recordings.
  int run = 0;
  for (const Case& c : cases) {
    ++run;
    SCOPED_TRACE(std::string(c.rtspType ? "LATM " : "generic ") + c.profile + " " + c.audio.rate);
    // A new port for each case, since each FFmpeg listener serves one connection and then exits.
    const int port = FreePortPair();
    ASSERT_NE(port, 0);
    // FFmpeg's listen mode takes one connection only: the push must be right
    // at the first try (its OPTIONS answer offers RECORD).
    Process receiver;
    const fs::path out = dir.path() / ("push" + std::to_string(run) + ".mka");
    ASSERT_TRUE(StartReceiver(receiver, port, out, 3, "receiver" + std::to_string(run)));
    Process program;
    ASSERT_TRUE(program.Start(PushArgs(port, c.rtspType, c.audio), dir.path() / "program.out", env));
    // The receiver stops after its 3 s of recording and exits with 0. The 25 s limit covers
    // connecting and the receiver's 20 s timeout.
    EXPECT_EQ(receiver.Wait(std::chrono::seconds(25)), 0) << receiver.Output();
    // The "Connected" line may reach the program's output slightly after the receiver has
    // finished.
    EXPECT_TRUE(WaitFor(std::chrono::seconds(2), [&] { return CountLines(program.Output(), "] Connected") >= 1; }))
        << program.Output();
    EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(5)), 0) << program.Output();

    const std::string log = program.Output();
    // Exactly one connection and one push. The record form is chosen from the OPTIONS answer, so
    // the line about keeping a form after a refusal must not appear.
    EXPECT_EQ(CountLines(log, "] Connected"), 1) << log;
    EXPECT_EQ(CountLines(log, "pushing to 127.0.0.1"), 1) << log;
    EXPECT_EQ(CountLines(log, "with the record form"), 1) << log;
    EXPECT_EQ(CountLines(log, "form for it from now on"), 0) << log;
    const StreamInfo info = Probe(out, dir.path() / "probe.out");
    EXPECT_EQ(info.codecName, "aac") << receiver.Output();
    EXPECT_EQ(info.profile, c.profile);
    EXPECT_EQ(info.sampleRate, c.rate);
    EXPECT_EQ(info.channels, c.channels);
    // At least one second of the three recorded must be the 1 kHz tone at about -18 dBFS.
    const ToneInfo tone = MeasureTone(out, c.rate, dir.path());
    EXPECT_GT(tone.samples, static_cast<std::size_t>(c.rate)) << "at least a second of sound";
    EXPECT_NEAR(tone.frequencyHz, 1000.0, 15.0);
    EXPECT_NEAR(tone.peakDbfs, -18.0, 2.5);
  }
}

// Only one receiver exists at a time: the program must report the broken connection and reconnect
// by itself to a new listener on the same port.
TEST_F(RtpPushTest, KilledReceiverGivesTheRetryTextAndThePushResumesWhenItComesBack) {
  const int port = FreePortPair();
  ASSERT_NE(port, 0);
  Process first, second;
  ASSERT_TRUE(StartReceiver(first, port, dir.path() / "first.mka", 60, "first"));
  Process program;
  ASSERT_TRUE(
      program.Start(PushArgs(port, 0, {"64 kbps", "aacPlus", "44.1 kHz", "Stereo"}), dir.path() / "program.out", env));
  ASSERT_TRUE(WaitFor(std::chrono::seconds(15), [&] { return CountLines(program.Output(), "] Connected") == 1; }))
      << program.Output();
  // Lets media flow for a second, so the kill hits an established push.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  first.Kill();
  ASSERT_TRUE(WaitFor(std::chrono::seconds(10), [&] {
    return CountLines(program.Output(), "Retrying: RTP over TCP connection failed.") == 1;
  })) << program.Output();
  // Back after a while: the program finds it again within its 20 s attempt.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const fs::path out = dir.path() / "resumed.mka";
  // The second receiver records 2 s and then exits, which is the only way the Wait below returns
  // 0.
  ASSERT_TRUE(StartReceiver(second, port, out, 2, "second"));
  EXPECT_EQ(second.Wait(std::chrono::seconds(20)), 0) << second.Output();
  EXPECT_EQ(CountLines(program.Output(), "] Connected"), 2) << program.Output();
  EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(5)), 0) << program.Output();
  // Both receivers are FFmpeg, which offers RECORD, so the receive form is never tried.
  EXPECT_EQ(CountLines(program.Output(), "with the receive form"), 0) << program.Output();
  const ToneInfo tone = MeasureTone(out, 44100, dir.path());
  // At least half of the 2 s recorded after the reconnect must be sound.
  EXPECT_GT(tone.samples, 44100u / 2);
  EXPECT_NEAR(tone.frequencyHz, 1000.0, 15.0);
}

// GStreamer's RTSP server offers RECORD in its OPTIONS answer (and would
// refuse "mode=receive" at SETUP with 461): the record form at once.
TEST_F(RtpPushTest, GStreamerRecordServerTakesThePushAtTheFirstTry) {
  // The server script is taken from the source tree named by VANTREL_SOURCE_DIR.
  const fs::path script = fs::path(std::getenv("VANTREL_SOURCE_DIR")) / "tests/integration/gst_rtsp_record_server.py";
  for (int rtspType : {0, 1}) {
    SCOPED_TRACE(rtspType ? "LATM" : "generic");
    const int port = FreePortPair();
    ASSERT_NE(port, 0);
    const fs::path wav = dir.path() / ("gst" + std::to_string(rtspType) + ".wav");
    Process server;
    ASSERT_TRUE(server.Start({"/usr/bin/python3", script.string(), std::to_string(port), wav.string(), "6"},
                             dir.path() / "gst.log"));
    ASSERT_TRUE(WaitFor(std::chrono::seconds(10), [&] { return IsListening(port); })) << server.Output();
    Process program;
    ASSERT_TRUE(
        program.Start(PushArgs(port, rtspType, {"64 kbps", "aacPlus", "44.1 kHz", "Stereo"}, {"--duration", "4"}),
                      dir.path() / "program.out", env));
    EXPECT_EQ(program.Wait(std::chrono::seconds(15)), 0) << program.Output();
    EXPECT_EQ(server.Wait(std::chrono::seconds(15)), 0) << server.Output();
    const std::string log = program.Output();
    EXPECT_EQ(CountLines(log, "SETUP refused"), 0) << log;
    EXPECT_EQ(CountLines(log, "with the record form"), 1) << log;
    EXPECT_EQ(CountLines(log, "] Connected"), 1) << log;
    EXPECT_EQ(CountLines(log, "Retrying"), 0) << log;
    const ToneInfo tone = MeasureTone(wav, 44100, dir.path());
    // More than two of the four pushed seconds must reach the WAV written by the server.
    EXPECT_GT(tone.samples, 44100u * 2) << server.Output();
    EXPECT_NEAR(tone.frequencyHz, 1000.0, 15.0);
    EXPECT_NEAR(tone.peakDbfs, -18.0, 2.5);
  }
}

// A scripted receiver: Digest on ANNOUNCE, the receive form refused as the
// script says, media counted per connection.
struct ScriptedReceiver {
  // Which refusal the script makes. The PLAY refusals apply in either form, but the record form
  // sends RECORD, not PLAY, so they only hit the receive form.
  std::string refuse;  // "SETUP 461", "PLAY 405", "PLAY reset", or "" (accept all)
  bool digest = false;

  // When `digest` is set, ANNOUNCE without credentials gets a 401 Digest challenge, and the
  // program must answer it using this realm and nonce. A SETUP that is not refused gets a session
  // with a 60 s timeout and interleaved channels 0-1. TEARDOWN answers 501, so the program must
  // end without a 200. Every other request gets 200.
  std::string operator()(const RtspRequest& r) const {
    if (digest && r.method == "ANNOUNCE" && r.Header("Authorization").empty())
      return Answer(r, "401 Unauthorized", "WWW-Authenticate: Digest realm=\"Push Realm\", nonce=\"0a4f113b\"\r\n");
    const bool receiveForm = r.Header("Transport").find("mode=receive") != std::string::npos;
    if (r.method == "SETUP") {
      if (refuse == "SETUP 461" && receiveForm) return Answer(r, "461 Unsupported Transport");
      return Answer(r, "200 OK",
                    "Session: 12345678901234567890;timeout=60\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    }
    if (r.method == "PLAY") {
      if (refuse == "PLAY 405") return Answer(r, "405 Method Not Allowed");
      // Instead of an answer, the server resets the connection.
      if (refuse == "PLAY reset") return RtspTestServer::kReset;
    }
    if (r.method == "TEARDOWN") return Answer(r, "501 Not Implemented");
    return Answer(r, "200 OK");
  }
};

// For each refusal: connection 0 is refused, connection 1 uses the record form, and after a drop,
// connection 2 goes straight to the record form.
TEST_F(RtpPushTest, RefusedReceiveFormSwitchesToRecordFormAndKeepsIt) {
  for (const char* refuse : {"SETUP 461", "PLAY 405", "PLAY reset"}) {
    SCOPED_TRACE(refuse);
    RtspTestServer server(ScriptedReceiver{refuse, false});
    Process program;
    ASSERT_TRUE(program.Start(PushArgs(server.port(), 0, {"32 kbps", "aacPlus", "44.1 kHz", "Stereo"}),
                              dir.path() / "program.out", env));
    // Media arrives on the second connection, right after the refusal.
    ASSERT_TRUE(server.WaitFor([&] { return server.FrameCountLocked(0) >= 20; }, 15000)) << program.Output();
    EXPECT_EQ(CountLines(program.Output(), "Retrying"), 0) << "the switch is no retry";
    // The receiver goes away: the retry text, then the push resumes at once
    // and goes straight to the record form.
    server.DropConnection();
    ASSERT_TRUE(WaitFor(std::chrono::seconds(10), [&] {
      return CountLines(program.Output(), "Retrying: RTP over TCP connection failed.") == 1;
    })) << program.Output();
    // Three connections are needed: the refused one, the record one, and the one after the drop.
    ASSERT_TRUE(server.WaitFor([&] { return server.ConnectionCountLocked() >= 3; }, 10000));
    // Later media must arrive after the reconnect, not just the media counted before it.
    const auto before = server.Frames().size();
    ASSERT_TRUE(server.WaitFor([&] { return server.FrameCountLocked(0) >= before + 20; }, 15000)) << program.Output();

    const auto requests = server.Requests();
    std::vector<std::string> setups;
    for (const auto& q : requests) {
      // Stored as "connection:Transport", so each SETUP's connection and form can be compared as
      // one string.
      if (q.method == "SETUP") setups.push_back(std::to_string(q.connection) + ":" + q.Header("Transport"));
      if (q.method == "PLAY") {
        // PLAY is only sent in the receive form, which is only tried on the first connection.
        EXPECT_EQ(q.connection, 0);
      }
      if (q.method == "RECORD") {
        EXPECT_EQ(q.Header("Session"), "12345678901234567890");
        // RECORD sends back the session id without the ";timeout=60" part, and has no Range
        // header.
        EXPECT_EQ(q.Header("Range"), "");
      }
    }
    ASSERT_GE(setups.size(), 3u);
    EXPECT_EQ(setups[0], "0:RTP/AVP/TCP;unicast;mode=receive;interleaved=0-1");
    EXPECT_EQ(setups[1], "1:RTP/AVP/TCP;unicast;mode=record;interleaved=0-1");
    // The switch is remembered for the server, so the reconnect does not try the receive form
    // again.
    EXPECT_EQ(setups[2], "2:RTP/AVP/TCP;unicast;mode=record;interleaved=0-1") << "remembered for the server";

    const auto start = Clock::now();
    EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(5)), 0) << program.Output();
    // Even with TEARDOWN refused (501), stopping takes under three seconds.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(server.WaitFor([&] { return server.LastMethodLocked() == "TEARDOWN"; }, 3000));
  }
}

TEST_F(RtpPushTest, DigestProtectedReceiverGetsTheSecondAnnounceWithCredentials) {
  RtspTestServer server(ScriptedReceiver{"", true});
  Process program;
  ASSERT_TRUE(program.Start(PushArgs(server.port(), 0, {"32 kbps", "aacPlus", "44.1 kHz", "Stereo"},
                                     {"--set", "User=ann", "--set", "Pass=s3cret"}),
                            dir.path() / "program.out", env, true));
  // At least ten RTP frames on channel 0 and one RTCP report on channel 1.
  ASSERT_TRUE(
      server.WaitFor([&] { return server.FrameCountLocked(0) >= 10 && server.FrameCountLocked(1) >= 1; }, 15000))
      << program.Output();
  auto requests = server.Requests();
  ASSERT_GE(requests.size(), 5u);
  // OPTIONS first (its answer names no methods: the receive form).
  EXPECT_EQ(requests[0].method, "OPTIONS");
  EXPECT_EQ(requests[0].cseq, 1);
  EXPECT_EQ(requests[0].Header("Authorization"), "");
  requests.erase(requests.begin());
  // After the erase, index 0 is the first ANNOUNCE, which goes out without credentials and is
  // challenged.
  EXPECT_EQ(requests[0].Header("Authorization"), "");
  const std::string url = server.Url();
  const char* methods[] = {"ANNOUNCE", "ANNOUNCE", "SETUP", "PLAY"};
  // CSeq runs on from OPTIONS (1) and the first ANNOUNCE (2), so i=1 (the second ANNOUNCE) expects
  // 3 and i=3 (PLAY) expects 5. Every request after the challenge carries Digest credentials, with
  // the session URL as the uri.
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(requests[i].method, methods[i]);
    EXPECT_EQ(requests[i].cseq, i + 2);
    EXPECT_EQ(requests[i].Header("Authorization"),
              "Digest username=\"ann\", realm=\"Push Realm\", nonce=\"0a4f113b\", uri=\"" + url + "\", response=\"" +
                  DigestResponse("ann:Push Realm:s3cret", std::string(methods[i]) + ":" + url, "0a4f113b") + "\"");
  }
  // The first ANNOUNCE holds the SDP: the stream name as "s=", then the session control line
  // followed by the timing line.
  EXPECT_NE(requests[0].body.find("s=Vantrel Push Test\r\n"), std::string::npos) << requests[0].body;
  EXPECT_NE(requests[0].body.find("a=control:*\r\nt=0 0\r\n"), std::string::npos) << requests[0].body;
  EXPECT_EQ(program.Output().find("s3cret"), std::string::npos) << "the password is never printed";

  // A new title travels as a source description with the next timed report.
  ASSERT_TRUE(program.WriteLine("Now Playing: Tone"));
  // The title rides with the next timed report, which is the second frame on channel 1.
  ASSERT_TRUE(server.WaitFor([&] { return server.FrameCountLocked(1) >= 2; }, 10000)) << program.Output();
  std::vector<std::string> reports;
  for (const auto& f : server.Frames())
    if (f.channel == 1) reports.push_back(f.data);
  // A sender report without report blocks: 8 bytes of header and SSRC plus 20 of sender info.
  EXPECT_EQ(reports[0].size(), 28u);
  const std::string title = "Now Playing: Tone";
  // The description chunk is 4 bytes of header, 4 of SSRC, 2 of item type and length, the text and
  // a terminator, padded to four bytes. For the 17-byte title: (27 & ~3) + 4 = 28, so the frame is
  // 56 bytes.
  ASSERT_EQ(reports[1].size(), 28u + (((title.size() + 10) & ~std::size_t{3}) + 4)) << "report plus description";
  // The text starts at 28 (the report) + 4 + 4 + 2 = 38.
  EXPECT_EQ(reports[1].substr(38, title.size()), title);
  EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(5)), 0) << program.Output();
  // TEARDOWN is still sent when the program stops.
  EXPECT_TRUE(server.WaitFor([&] { return server.LastMethodLocked() == "TEARDOWN"; }, 3000));
}

// Each retry says why, as the HTTP methods do: a wrong password, a refusal
// in the server's words.
TEST_F(RtpPushTest, RetryReasons) {
  // Each case pairs a server script with the reason text the program must put in brackets after
  // its retry line.
  struct Case {
    const char* name;
    RtspTestServer::Script script;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"wrong password",
       [](const RtspRequest& r) {
         // Because OPTIONS offers RECORD, the record form is used. Every later request is
         // challenged, so the wrong password is refused again.
         if (r.method == "OPTIONS") return Answer(r, "200 OK", "Public: OPTIONS, ANNOUNCE, SETUP, RECORD\r\n");
         return Answer(r, "401 Unauthorized", "WWW-Authenticate: Digest realm=\"R\", nonce=\"N\"\r\n");
       },
       "refused: wrong user name or password"},
      {"SETUP refused in both forms",
       [](const RtspRequest& r) {
         // SETUP is refused in both forms, so the switch to the record form fails too, and the
         // reason quotes the server's status line.
         if (r.method == "SETUP") return Answer(r, "453 Not Enough Bandwidth");
         return Answer(r, "200 OK");
       },
       "refused: \"RTSP/1.0 453 Not Enough Bandwidth\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtspTestServer server(c.script);
    Process program;
    ASSERT_TRUE(program.Start(PushArgs(server.port(), 0, {"32 kbps", "aacPlus", "44.1 kHz", "Stereo"},
                                       {"--set", "User=ann", "--set", "Pass=wrong"}),
                              dir.path() / "program.out", env));
    const std::string expected = "Retrying: RTP over TCP connection failed. (" + c.reason + ")";
    // Exactly one retry line within 20 s.
    EXPECT_TRUE(WaitFor(std::chrono::seconds(20), [&] { return CountLines(program.Output(), expected) == 1; }))
        << program.Output();
    EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(5)), 0) << program.Output();
    // No attempt may reach the connected state.
    EXPECT_EQ(CountLines(program.Output(), "] Connected"), 0) << program.Output();
  }
}

// Nothing listens on the free port: the program keeps trying to connect, prints no retry line
// within these seconds, and SIGINT must end it in under two seconds.
TEST_F(RtpPushTest, UnreachableReceiverStopsPromptly) {
  const int port = FreePortPair();
  Process program;
  ASSERT_TRUE(
      program.Start(PushArgs(port, 0, {"32 kbps", "aacPlus", "44.1 kHz", "Stereo"}), dir.path() / "program.out", env));
  ASSERT_TRUE(WaitFor(std::chrono::seconds(5), [&] { return CountLines(program.Output(), "Connecting") >= 1; }));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto start = Clock::now();
  EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(5)), 0) << program.Output();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(CountLines(program.Output(), "Retrying"), 0) << program.Output();
}

// A Basic challenge answers every request, so ANNOUNCE is refused.
TEST_F(RtpPushTest, RefusedAnnouncePausesTenSecondsAndStopEndsThePause) {
  // Any status but 401 counts as accepted; a Basic challenge refuses it.
  RtspTestServer basic(
      [](const RtspRequest& r) { return Answer(r, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"x\"\r\n"); });
  Process program;
  ASSERT_TRUE(program.Start(PushArgs(basic.port(), 0, {"32 kbps", "aacPlus", "44.1 kHz", "Stereo"}),
                            dir.path() / "program.out", env));
  // OPTIONS and ANNOUNCE arrive; then the program pauses.
  ASSERT_TRUE(basic.WaitForRequests(2, 10000));
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Three seconds into the pause, no new request has come.
  ASSERT_EQ(basic.Requests().size(), 2u) << "no second attempt within the pause";
  EXPECT_EQ(basic.Requests()[0].method, "OPTIONS");
  EXPECT_EQ(basic.Requests()[1].method, "ANNOUNCE");
  EXPECT_EQ(CountLines(program.Output(), "Retrying"), 0) << program.Output();
  const auto start = Clock::now();
  EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(5)), 0) << program.Output();
  // The stop must not wait out the rest of the ten-second pause.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "stop ends the pause at once";
  EXPECT_EQ(CountLines(program.Output(), "Retrying"), 0) << program.Output();
}

}  // namespace
}  // namespace vantrel::testing
