// Method 1 end to end against clients that misbehave: requests out of
// order, impossible transports, garbage, a listener whose address vanishes,
// connections that say nothing, players that freeze, a flood of
// connections. Real players (FFmpeg, GStreamer) decode the tone meanwhile
// and must hear it without a break; the stream is never restarted.

#include <sys/resource.h>

#include <atomic>

#include "integration/rtsp_players.hpp"

namespace vantrel::testing {
namespace {

class RtspHostileTest : public RtspPlayersFixture {
 protected:
  // The server, with info lines (the reasons players are closed or dropped).
  int Start(Process& program, std::vector<std::string> prefix = {}) {
    return StartServer(program, 0, kLc, {"-v"}, std::move(prefix));
  }

  // The stream ran once, from start to end.
  static void ExpectNoRestart(const std::string& out) {
    EXPECT_EQ(CountLines(out, "Retrying"), 0) << out;
    EXPECT_EQ(CountLines(out, "Server is ready: "), 1) << out;
    EXPECT_EQ(CountLines(out, "reconnecting"), 0) << out;
  }

  // FFmpeg tried again and again (each refused at once while the server is
  // full) until one run plays; the first refusal is kept for the test to
  // read. Bounded by `limit`.
  struct Retrier {
    std::atomic<bool> played{false};
    std::atomic<int> attempts{0};
    std::string firstRefusal;
    fs::path wav;
    std::thread thread;
    ~Retrier() {
      if (thread.joinable()) thread.join();
    }
  };
  void StartRetrying(Retrier& r, const std::string& url, std::chrono::seconds limit) {
    r.thread = std::thread([this, &r, url, limit] {
      const auto end = Clock::now() + limit;
      while (Clock::now() < end) {
        const fs::path wav = dir.path() / ("retry" + std::to_string(++r.attempts) + ".wav");
        int rc = -1;
        const std::string out = RunCommand(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-rtsp_transport", "udp", "-i", url, "-t", "3", wav.string()},
            wav.string() + ".out", std::chrono::seconds(30), &rc);
        if (rc == 0) {
          r.wav = wav;
          r.played = true;
          return;
        }
        if (r.firstRefusal.empty()) r.firstRefusal = out.empty() ? "(no output)" : out;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    });
  }

  static int OpenDescriptors(int pid) {
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
      ++n;
    return n;
  }
};

// The check the players' audio goes through finds what a lost packet
// leaves: a splice (frames of 1024 samples missing, the tone's phase jumps)
// or a stretch of silence; a clean tone passes.
TEST_F(RtspHostileTest, TheGapCheckFindsSplicesAndSilence) {
  struct Case {
    const char* what;
    std::string filter;  // applied to 4 s of the tone in frames of 1024 samples; empty: none
    bool gap;
  };
  const Case cases[] = {
      {"clean", "", false},
      {"one frame missing", "aselect='not(eq(n,65))',asetpts=N/SR/TB", true},
      {"three frames missing", "aselect='not(between(n,65,67))',asetpts=N/SR/TB", true},
      {"60 ms of silence", "volume=enable='between(t,1.5,1.56)':volume=0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path wav = NextFile("made", ".wav");
    std::vector<std::string> args = {
        "ffmpeg", "-v",    "error", "-y",
        "-f",     "lavfi", "-i",    "sine=frequency=1000:sample_rate=44100:duration=4:samples_per_frame=1024"};
    if (!c.filter.empty()) args.insert(args.end(), {"-af", c.filter});
    args.push_back(wav.string());
    int rc = -1;
    RunCommand(args, wav.string() + ".out", std::chrono::seconds(30), &rc);
    ASSERT_EQ(rc, 0) << ReadFileText(wav.string() + ".out");
    const Continuity found = MeasureContinuity(wav, dir.path());
    EXPECT_GT(found.seconds, 3.9);
    EXPECT_EQ(found.longestQuietMs >= 50.0 || found.brokenPeriods > 0, c.gap)
        << found.longestQuietMs << " ms quiet, " << found.brokenPeriods << " broken periods";
  }
}

// Requests out of order, impossible transports and garbage, each on a
// connection of its own, about once a second while an FFmpeg and a
// GStreamer player play: each gets its own error answer, and the players
// hear the tone without a break.
TEST_F(RtspHostileTest, BadRequestsGetTheirAnswersAndPlayersHearNoGap) {
  Process program;
  const int port = Start(program);
  ASSERT_GT(port, 0) << program.Output();
  const std::string base = Url(port), track = Url(port) + "/trackID=1";

  Process ffmpeg, gst;
  const fs::path ffmpegWav = NextFile("ffmpeg", ".wav"), gstWav = NextFile("gst", ".wav");
  const auto started = Clock::now();
  ASSERT_TRUE(StartFfmpeg(ffmpeg, base, ffmpegWav));
  ASSERT_TRUE(StartGst(gst, base, gstWav));
  ASSERT_TRUE(WaitFor(std::chrono::seconds(10), [&] {
    return CountLines(program.Output(), "Player started: 127.0.0.1:") >= 2;
  })) << program.Output();

  struct Attack {
    const char* what;
    std::function<std::string(RawRtspClient&)> run;  // empty when answered as expected
  };
  auto expectStatus = [](const std::string& response, int status, const std::string& cseq) -> std::string {
    if (StatusOf(response) != status) return "wanted " + std::to_string(status) + ", got: " + response;
    if (!cseq.empty() && HeaderOf(response, "CSeq") != cseq) return "CSeq " + cseq + " not echoed: " + response;
    return "";
  };
  const std::string unused = std::to_string(ClosedPort());
  const std::vector<Attack> attacks = {
      {"PLAY without SETUP", [&](RawRtspClient& c) { return expectStatus(c.Request("PLAY", base), 455, "1"); }},
      {"SETUP with client_port=0-0, then PLAY",
       [&](RawRtspClient& c) {
         std::string why =
             expectStatus(c.Request("SETUP", track, "Transport: RTP/AVP;unicast;client_port=0-0\r\n"), 461, "1");
         const std::string play = c.Request("PLAY", base);
         if (StatusOf(play) == 200) why += " PLAY after it was served: " + play;
         return why;
       }},
      {"PLAY of a session that does not exist",
       [&](RawRtspClient& c) {
         return expectStatus(c.Request("PLAY", base, "Session: 0123456789abcdef\r\n"), 454, "1");
       }},
      {"multicast transport",
       [&](RawRtspClient& c) {
         return expectStatus(c.Request("SETUP", track, "Transport: RTP/AVP;multicast;port=5000-5001\r\n"), 461, "1");
       }},
      {"garbage",
       [&](RawRtspClient& c) {
         static const char kGarbage[] = "\x16\x03\x01\x02\x00garbage\r\n\r\n";
         const std::string reply = c.Send(std::string(kGarbage, sizeof kGarbage - 1));
         if (StatusOf(reply) != 400) return "wanted 400, got: " + reply;
         return c.ClosedWithin(3000) ? std::string() : std::string("not closed after garbage");
       }},
      {"a player whose ports nobody reads, gone without TEARDOWN",
       [&](RawRtspClient& c) {
         std::string why = expectStatus(
             c.Request("SETUP", track, "Transport: RTP/AVP;unicast;client_port=" + unused + "-" + unused + "\r\n"), 200,
             "1");
         return why + expectStatus(c.Request("PLAY", base), 200, "2");
       }},
  };

  // About ten seconds of attacks, one a second.
  std::vector<std::string> failures;
  int rounds = 0;
  const auto attackEnd = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < attackEnd) {
    const Attack& attack = attacks[static_cast<std::size_t>(rounds++) % attacks.size()];
    RawRtspClient client(port);
    const std::string why = client.Connected() ? attack.run(client) : std::string("could not connect");
    if (!why.empty()) failures.push_back(std::string(attack.what) + ": " + why);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
  }
  const double played = std::chrono::duration<double>(Clock::now() - started).count();
  ffmpeg.Stop(SIGINT, std::chrono::seconds(10));
  gst.Stop(SIGINT, std::chrono::seconds(10));
  EXPECT_GE(rounds, static_cast<int>(attacks.size()));
  for (const std::string& f : failures) ADD_FAILURE() << f;

  ExpectNoGap(ffmpegWav, played, "ffmpeg");
  ExpectNoGap(gstWav, played, "gstreamer");
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(12)), 0) << program.Output();
  ExpectNoRestart(program.Output());
}

// A network namespace of the test's own with loopback up; an address added
// to it (and removed) is seen by nobody else.
class TestNamespace {
 public:
  explicit TestNamespace(const fs::path& logDir)
      : log_(logDir / "ip.log"), name_("vtrsp" + std::to_string(::getpid())) {
    ok_ = Ip({"netns", "add", name_}) && Ip({"-n", name_, "link", "set", "lo", "up"});
  }
  ~TestNamespace() { Ip({"netns", "del", name_}); }
  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  std::vector<std::string> Prefix() const { return {"ip", "netns", "exec", name_}; }
  bool Ip(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"ip"};
    all.insert(all.end(), args.begin(), args.end());
    int rc = -1;
    RunCommand(all, log_, std::chrono::seconds(10), &rc);
    logText_ += ReadFileText(log_);
    return rc == 0;
  }
  const std::string& Log() const { return logText_; }

 private:
  fs::path log_;
  std::string name_;
  std::string logText_;
  bool ok_ = false;
};

// A listener plays from an address of its own; the address is removed
// under it. Sends to it fail from then on: it is dropped, said so, and
// FFmpeg, playing all along, hears no break; the stream is not restarted.
TEST_F(RtspHostileTest, AListenerWhoseAddressVanishesIsDroppedAndOthersPlayOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  TestNamespace ns(dir.path());
  if (!ns.ok()) GTEST_SKIP() << "cannot create a network namespace here: " << ns.Log();
  Process program;
  const int port = Start(program, ns.Prefix());
  ASSERT_GT(port, 0) << program.Output();

  Process ffmpeg;
  const fs::path ffmpegWav = NextFile("ffmpeg", ".wav");
  const auto started = Clock::now();
  ASSERT_TRUE(StartFfmpeg(ffmpeg, Url(port), ffmpegWav, "udp", ns.Prefix()));

  // 10.213.9.5 exists only inside the namespace.
  const char* kAddress = "10.213.9.5";
  ASSERT_TRUE(ns.Ip({"-n", ns.name(), "addr", "add", std::string(kAddress) + "/32", "dev", "lo"})) << ns.Log();
  UniqueFd control = SocketInNamespace(ns.name(), SOCK_STREAM);
  ASSERT_TRUE(control);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr = Ipv4(kAddress);
  ASSERT_EQ(::bind(control.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from), 0) << std::strerror(errno);
  UdpProbeSocket rtp(SocketInNamespace(ns.name(), SOCK_DGRAM), Ipv4(kAddress));
  ASSERT_GT(rtp.port, 0);
  RawRtspClient vanishing(port, std::move(control));
  ASSERT_TRUE(vanishing.Connected());
  const std::string setup = vanishing.Request("SETUP", Url(port) + "/trackID=1",
                                              "Transport: RTP/AVP;unicast;client_port=" + rtp.ClientPorts() + "\r\n");
  ASSERT_EQ(StatusOf(setup), 200) << setup;
  ASSERT_EQ(StatusOf(vanishing.Request("PLAY", Url(port))), 200);
  EXPECT_GT(rtp.CountFor(1000), 20) << "the listener gets the stream";
  ASSERT_TRUE(WaitFor(std::chrono::seconds(10), [&] { return CountLines(program.Output(), "Player started: ") >= 2; }))
      << program.Output();

  ASSERT_TRUE(ns.Ip({"-n", ns.name(), "addr", "del", std::string(kAddress) + "/32", "dev", "lo"})) << ns.Log();
  const std::string dropped = std::string("Player dropped: ") + kAddress + ":";
  EXPECT_TRUE(WaitFor(std::chrono::seconds(10), [&] { return CountLines(program.Output(), dropped) == 1; }))
      << program.Output();
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the others, after the drop
  const double played = std::chrono::duration<double>(Clock::now() - started).count();
  ffmpeg.Stop(SIGINT, std::chrono::seconds(10));
  ExpectNoGap(ffmpegWav, played, "ffmpeg");

  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(12)), 0) << program.Output();
  const std::string out = program.Output();
  ExpectNoRestart(out);
  EXPECT_EQ(CountLines(out, std::string("player ") + kAddress + ":" + std::to_string(rtp.port) +
                                " dropped: its address cannot be reached"),
            1)
      << out;
  EXPECT_EQ(CountLines(out, "Player dropped: "), 1) << out;
  EXPECT_EQ(CountLines(out, "Player left: 127.0.0.1:"), 1) << "ffmpeg left as usual: " << out;
}

// Eight connections that never say a word take every slot: a player is
// turned away at once (503) until they are closed at the idle limit, and
// then plays, within the idle limit and two seconds.
TEST_F(RtspHostileTest, EightSilentConnectionsAreClosedAtTheIdleLimitAndAPlayerGetsIn) {
  Process program;
  const int port = Start(program);
  ASSERT_GT(port, 0) << program.Output();
  std::vector<std::unique_ptr<RawRtspClient>> silent;
  for (int i = 0; i < 8; ++i) {
    silent.push_back(std::make_unique<RawRtspClient>(port));
    ASSERT_TRUE(silent.back()->Connected());
  }
  const auto held = Clock::now();
  Retrier player;
  StartRetrying(player, Url(port), std::chrono::seconds(25));
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(12) - (Clock::now() - held));
  EXPECT_TRUE(WaitFor(left, [&] { return CountLines(program.Output(), "Player started: 127.0.0.1:") >= 1; }))
      << "no player started within 12 s: " << program.Output();
  player.thread.join();
  ASSERT_TRUE(player.played) << player.attempts << " attempts; the first said: " << player.firstRefusal;
  ExpectTone(player.wav, "the player that got in");
  EXPECT_GT(player.attempts, 1) << "turned away while the silent ones held the slots";
  EXPECT_NE(player.firstRefusal.find("503"), std::string::npos) << player.firstRefusal;
  for (auto& s : silent) EXPECT_TRUE(s->ClosedWithin(1000)) << "a silent connection is closed";

  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(12)), 0) << program.Output();
  const std::string out = program.Output();
  EXPECT_EQ(CountLines(out, "no request within 10 s"), 8) << out;
  // Turned away every quarter second or so, told at most once per 10 s.
  EXPECT_GE(CountLines(out, "Player refused (server full): 127.0.0.1:"), 1) << out;
  EXPECT_LE(CountLines(out, "Player refused (server full): 127.0.0.1:"), 2) << out;
  ExpectNoRestart(out);
}

// A thousand connections opened and held: the server holds no more
// descriptors than its slots need, and a player still plays once the silent
// ones in the slots have been closed.
TEST_F(RtspHostileTest, AThousandConnectionsHeldOpenLeaveTheDescriptorsBounded) {
  constexpr int kConnections = 1000;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur < kConnections + 200) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kConnections + 200);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0) << std::strerror(errno);
  }
  ASSERT_GE(limit.rlim_cur, static_cast<rlim_t>(kConnections + 100)) << "this test needs more descriptors";

  Process program;
  const int port = Start(program);
  ASSERT_GT(port, 0) << program.Output();
  const int pid = program.Pid();
  const int before = OpenDescriptors(pid);
  ASSERT_GT(before, 0);

  std::atomic<bool> sampling{true};
  std::atomic<int> most{before};
  std::thread sampler([&] {
    while (sampling) {
      most = std::max(most.load(), OpenDescriptors(pid));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  // Opened four at a time, each group answered before the next opens: the
  // server's listen queue is short, and connections the kernel drops from
  // it would never reach the server at all.
  std::vector<UniqueFd> held;
  int turnedAway = 0;
  std::string unexpected;
  const sockaddr_in sa = Loopback(port);
  for (int i = 0; i < kConnections; i += 4) {
    std::vector<int> group;
    for (int k = i; k < i + 4 && k < kConnections; ++k) {
      held.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      ASSERT_TRUE(held.back()) << k << ": " << std::strerror(errno);
      const int rc = ::connect(held.back().get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
      ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
      if (k >= 8) group.push_back(held.back().get());
    }
    if (group.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the eight in the slots
      continue;
    }
    // Each beyond the slots: 503, then closed by the server.
    for (const int fd : group) {
      const std::string reply = ReadToClose(fd, 5000);
      if (reply.rfind("RTSP/1.0 503 ", 0) == 0)
        ++turnedAway;
      else if (unexpected.empty())
        unexpected = reply.empty() ? "(nothing)" : reply;
    }
  }
  EXPECT_EQ(turnedAway, kConnections - 8)
      << "every connection beyond the eight slots is turned away; one got " << unexpected;
  EXPECT_TRUE(program.Running());

  // The eight in the slots are closed at the idle limit; then a player plays.
  Retrier player;
  StartRetrying(player, Url(port), std::chrono::seconds(30));
  player.thread.join();
  sampling = false;
  sampler.join();
  ASSERT_TRUE(player.played) << player.attempts << " attempts; the first said: " << player.firstRefusal;
  ExpectTone(player.wav, "the player after the flood");
  std::cout << "program's descriptors: " << before << " at the start, at most " << most.load() << "\n";
  EXPECT_LT(most.load(), 64) << "descriptors at the start: " << before;
  EXPECT_LE(OpenDescriptors(pid), before + 2) << "all given back";

  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(12)), 0) << program.Output();
  const std::string out = program.Output();
  EXPECT_LE(CountLines(out, "Player refused (server full)"), 5) << "at most once per 10 s: " << out;
  ExpectNoRestart(out);
}

// Two players freeze (SIGSTOP): one over UDP, which then sends neither RTCP
// nor requests, and one over TCP, which also stops reading its connection.
// The UDP one is ended by the session limit (60 s); the TCP one by its
// queue bound or the session limit, whichever comes first. A third player,
// over UDP, plays all along without a break. About 70 s.
TEST_F(RtspHostileTest, FrozenPlayersAreEndedAndAPlayingOneHearsNoGap) {
  Process program;
  const int port = Start(program);
  ASSERT_GT(port, 0) << program.Output();
  auto startedPeers = [&] { return PeersIn(program.Output(), "Player started"); };
  Process frozenUdp, frozenTcp, playing;
  ASSERT_TRUE(StartFfmpeg(frozenUdp, Url(port), NextFile("frozen-udp", ".wav"), "udp"));
  ASSERT_TRUE(WaitFor(std::chrono::seconds(10), [&] { return startedPeers().size() == 1; })) << program.Output();
  ASSERT_TRUE(StartFfmpeg(frozenTcp, Url(port), NextFile("frozen-tcp", ".wav"), "tcp"));
  ASSERT_TRUE(WaitFor(std::chrono::seconds(10), [&] { return startedPeers().size() == 2; })) << program.Output();
  const std::string udpPeer = startedPeers()[0], tcpPeer = startedPeers()[1];
  const fs::path playingWav = NextFile("playing", ".wav");
  const auto started = Clock::now();
  ASSERT_TRUE(StartFfmpeg(playing, Url(port), playingWav, "udp"));
  ASSERT_TRUE(WaitFor(std::chrono::seconds(10), [&] { return startedPeers().size() == 3; })) << program.Output();
  std::this_thread::sleep_for(std::chrono::seconds(2));

  ASSERT_EQ(::kill(frozenUdp.Pid(), SIGSTOP), 0);
  ASSERT_EQ(::kill(frozenTcp.Pid(), SIGSTOP), 0);
  const auto frozen = Clock::now();
  auto gone = [&](const std::string& peer) {
    const std::string out = program.Output();
    return CountLines(out, "Player left: " + peer) + CountLines(out, "Player dropped: " + peer) > 0;
  };
  ASSERT_TRUE(WaitFor(std::chrono::seconds(75), [&] { return gone(udpPeer) && gone(tcpPeer); })) << program.Output();
  EXPECT_GT(Clock::now() - frozen, std::chrono::seconds(50)) << "the UDP one was given its session time";
  std::this_thread::sleep_for(std::chrono::seconds(2));  // the playing one, after both have gone
  const double played = std::chrono::duration<double>(Clock::now() - started).count();
  playing.Stop(SIGINT, std::chrono::seconds(10));
  ExpectNoGap(playingWav, played, "the player that never froze");

  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(12)), 0) << program.Output();
  const std::string out = program.Output();
  EXPECT_EQ(CountLines(out, "Player left: " + udpPeer), 1) << out;
  EXPECT_EQ(CountLines(out, "connection from " + udpPeer + " closed: session timed out"), 1) << out;
  // The TCP one: dropped for its full queue, or timed out like the other.
  EXPECT_EQ(CountLines(out, "player " + tcpPeer + " dropped: stopped reading") +
                CountLines(out, "connection from " + tcpPeer + " closed: session timed out"),
            1)
      << out;
  EXPECT_EQ(CountLines(out, "Player left: " + PeersIn(out, "Player started")[2]), 1) << "left when stopped: " << out;
  for (const char* line : {"dropped: stopped reading", "closed: session timed out"})
    if (CountLines(out, tcpPeer + " " + line) == 1) std::cout << "the frozen TCP player: " << line << "\n";
  ExpectNoRestart(out);
}

}  // namespace
}  // namespace vantrel::testing
