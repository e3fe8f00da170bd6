// RTP multicast (stream method 2) of the real program, run headless in a
// network namespace of its own, with FFmpeg in a second namespace reading the
// stream from the written multicast.sdp. The namespaces are joined by a veth
// pair with a multicast route on both ends; nothing leaves them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include "integration/peers.hpp"
#include "settings/encoding_lists.hpp"

namespace vantrel::testing {
namespace {

// rc starts at -1, so only a stored exit status of 0 gives true; a command that fails to start or
// times out counts as a failure.
bool Run(const std::vector<std::string>& args, const fs::path& log) {
  int rc = -1;
  RunCommand(args, log, std::chrono::seconds(10), &rc);
  return rc == 0;
}

// Two namespaces "sender" and "receiver" joined by a veth pair.
class NamespacePair {
 public:
  explicit NamespacePair(const fs::path& logDir) : log_(logDir / "ip.log") {
    const std::string id = std::to_string(::getpid());
    sender_ = "vtsnd" + id;
    receiver_ = "vtrcv" + id;
    const std::string a = "vts" + id, b = "vtr" + id;
    // The order matters: both namespaces must exist before the veth ends are moved into them.
    // Addresses, "up" and routes are then set from inside each namespace with ip -n.
    ok_ = Run({"ip", "netns", "add", sender_}, log_) && Run({"ip", "netns", "add", receiver_}, log_) &&
          Run({"ip", "link", "add", a, "type", "veth", "peer", "name", b}, log_) &&
          Run({"ip", "link", "set", a, "netns", sender_}, log_) &&
          Run({"ip", "link", "set", b, "netns", receiver_}, log_) &&
          Run({"ip", "-n", sender_, "addr", "add", "10.213.7.1/24", "dev", a}, log_) &&
          Run({"ip", "-n", receiver_, "addr", "add", "10.213.7.2/24", "dev", b}, log_) &&
          Run({"ip", "-n", sender_, "link", "set", "lo", "up"}, log_) &&
          Run({"ip", "-n", receiver_, "link", "set", "lo", "up"}, log_) &&
          Run({"ip", "-n", sender_, "link", "set", a, "up"}, log_) &&
          Run({"ip", "-n", receiver_, "link", "set", b, "up"}, log_) &&
          Run({"ip", "-n", sender_, "route", "add", "224.0.0.0/4", "dev", a}, log_) &&
          Run({"ip", "-n", receiver_, "route", "add", "224.0.0.0/4", "dev", b}, log_);
  }
  // Both namespaces are deleted even when the constructor stopped part way. Deleting one fails
  // harmlessly if it was never made, and removing a namespace takes its veth end, and with it the
  // pair, away.
  ~NamespacePair() {
    RunCommand({"ip", "netns", "del", sender_}, log_, std::chrono::seconds(10));
    RunCommand({"ip", "netns", "del", receiver_}, log_, std::chrono::seconds(10));
  }
  bool ok() const { return ok_; }
  std::string Log() const { return ReadFileText(log_); }
  std::vector<std::string> InSender(const std::vector<std::string>& args) const { return In(sender_, args); }
  std::vector<std::string> InReceiver(const std::vector<std::string>& args) const { return In(receiver_, args); }

 private:
  // Prefixes "ip netns exec <ns>" so the command runs inside that namespace with the same
  // arguments.
  static std::vector<std::string> In(const std::string& ns, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"ip", "netns", "exec", ns};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  fs::path log_;
  std::string sender_, receiver_;
  bool ok_ = false;
};

// The program takes each setting as a position in its offered list, not as text. For example, a
// bitrate that is the third entry becomes "Bitrate=2". Each list depends on the choices before it:
// codecs on the bitrate, rates on bitrate and codec, channels on all three. A text missing from
// its list fails the test and yields the list's size.
std::vector<std::string> MulticastArgs(int rtspType, const std::string& bitrate, const std::string& codec,
                                       const std::string& rate, const std::string& channel) {
  auto position = [](const std::vector<std::string>& list, const std::string& text) {
    const auto it = std::find(list.begin(), list.end(), text);
    EXPECT_NE(it, list.end()) << text;
    return std::to_string(it - list.begin());
  };
  const auto& bitrates = BitrateTexts();
  const int b = static_cast<int>(std::find(bitrates.begin(), bitrates.end(), bitrate) - bitrates.begin());
  return {ProgramPath().string(),
          "--headless",
          "-v",
          "--input",
          "tone",
          "--set",
          "Stream Method=2",
          "--set",
          "Port=6000",
          "--set",
          "TTL=4",
          "--set",
          "RTSP Type=" + std::to_string(rtspType),
          "--set",
          "Stream Name=Vantrel Multicast Test",
          "--set",
          "Bitrate=" + position(bitrates, bitrate),
          "--set",
          "Encoder=" + position(OfferedCodecs(b), codec),
          "--set",
          "Sample Rate=" + position(OfferedRates(b, codec), rate),
          "--set",
          "Channel=" + position(OfferedChannels(b, codec, rate), channel)};
}

// Creating network namespaces needs root, so the test is skipped for other users instead of
// failing.
TEST(RtpMulticastTest, ReceiverInAnotherNamespaceDecodesTheTone) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root; multicast end to end not run";
  TempDir dir;
  NamespacePair ns(dir.path());
  if (!ns.ok()) GTEST_SKIP() << "cannot create network namespaces here (ip netns/veth refused): " << ns.Log();
  const auto env = IsolatedEnv(dir.path() / "home");

  // profile is both the trace label and the profile ffprobe must report for the received stream.
  struct Case {
    int rtspType;
    const char *bitrate, *codec, *rate, *channel, *profile;
    int sampleRate, channels;
  };
  const Case cases[] = {{0, "64 kbps", "aacPlus", "44.1 kHz", "Stereo", "HE-AAC", 44100, 2},
                        // "RTSP Type" LATM: the multicast output still sends MPEG4-GENERIC.
                        {1, "128 kbps", "AAC", "48 kHz", "Mono", "LC", 48000, 1}};
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    // Each case gets its own working folder, and "env -C" starts the program there. The session
    // description is therefore expected at work/multicast.sdp and cannot be confused with the
    // previous case's file.
    const fs::path work = dir.path() / ("run" + std::to_string(++run));
    fs::create_directories(work);
    Process program;
    std::vector<std::string> args = MulticastArgs(c.rtspType, c.bitrate, c.codec, c.rate, c.channel);
    args.insert(args.begin(), {"env", "-C", work.string()});
    ASSERT_TRUE(program.Start(ns.InSender(args), work / "program.out", env));
    const fs::path sdp = work / "multicast.sdp";
    // The description file is read only after the program announces it, so a read cannot happen
    // before it is written.
    ASSERT_TRUE(WaitFor(std::chrono::seconds(10), [&] {
      return program.Output().find("Session description: ") != std::string::npos;
    })) << program.Output();
    const std::string out = program.Output();
    EXPECT_NE(out.find("Session description: " + sdp.string()), std::string::npos) << out;
    EXPECT_NE(out.find("] Connected"), std::string::npos) << out;
    std::smatch m;
    // Port 6000 is the one set in MulticastArgs. The first octet must lie in 224..239, the IPv4
    // multicast range, and the group is rebuilt to find the "c=" line, whose "/4" is the TTL=4
    // setting.
    const std::regex address(R"(Multicast Address: (\d+)\.(\d+)\.(\d+)\.(\d+):6000)");
    ASSERT_TRUE(std::regex_search(out, m, address)) << out;
    EXPECT_GE(std::stoi(m[1]), 224);
    EXPECT_LE(std::stoi(m[1]), 239);
    const std::string group = m[1].str() + "." + m[2].str() + "." + m[3].str() + "." + m[4].str();
    const std::string description = ReadFileText(sdp);
    EXPECT_NE(description.find("c=IN IP4 " + group + "/4\r\n"), std::string::npos) << description;
    EXPECT_NE(description.find("a=rtpmap:96 MPEG4-GENERIC/" + std::to_string(c.sampleRate) + "/" +
                               std::to_string(c.channels) + "\r\n"),
              std::string::npos)
        << description;

    // The receiver in the other namespace gets the stream; one in the
    // sender's own namespace sees nothing, since multicast loopback is off.
    const fs::path heard = work / "heard.mka", local = work / "local.mka";
    // The SDP makes FFmpeg open UDP/RTP sockets, which its protocol whitelist must allow. Three
    // seconds are copied without re-encoding, and withOut appends the output file.
    const std::vector<std::string> reader = {"ffmpeg",       "-hide_banner", "-nostdin",   "-y", "-protocol_whitelist",
                                             "file,udp,rtp", "-i",           sdp.string(), "-t", "3",
                                             "-c",           "copy"};
    auto withOut = [&](const fs::path& file) {
      auto a = reader;
      a.push_back(file.string());
      return a;
    };
    // Both readers run at the same time, one in each namespace. The sender-side one is killed once
    // the receiver finishes; its file may exist but must not exceed 1000 bytes, which would mean
    // it got the stream over loopback.
    Process receiver, sameHost;
    ASSERT_TRUE(receiver.Start(ns.InReceiver(withOut(heard)), work / "receiver.log"));
    ASSERT_TRUE(sameHost.Start(ns.InSender(withOut(local)), work / "same-host.log"));
    EXPECT_NE(receiver.Wait(std::chrono::seconds(20)), -1) << receiver.Output();
    sameHost.Kill();
    EXPECT_FALSE(fs::exists(local) && fs::file_size(local) > 1000) << "loopback is off: " << sameHost.Output();

    // Stopping with SIGINT must take under 3 s and must remove the description file along with the
    // stream.
    const auto start = Clock::now();
    EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(5)), 0) << program.Output();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_FALSE(fs::exists(sdp)) << "the description goes with the stream";

    const StreamInfo info = Probe(heard, work / "probe.out");
    EXPECT_EQ(info.codecName, "aac") << receiver.Output();
    EXPECT_EQ(info.profile, c.profile);
    EXPECT_EQ(info.sampleRate, c.sampleRate);
    EXPECT_EQ(info.channels, c.channels);
    const ToneInfo tone = MeasureTone(heard, c.sampleRate, work);
    // More than one second of decoded samples at the case's sample rate.
    EXPECT_GT(tone.samples, static_cast<std::size_t>(c.sampleRate));
    EXPECT_NEAR(tone.frequencyHz, 1000.0, 15.0);
    EXPECT_NEAR(tone.peakDbfs, -18.0, 2.5);
    EXPECT_EQ(CountLines(program.Output(), "Retrying"), 0) << program.Output();
  }
}

// Without a route to any group (a network namespace with only loopback)
// nothing can be sent: one attempt a second, each a retry that names the
// group and the system's reason, told three times and then summed up; no
// "Connected", no description file.
TEST(RtpMulticastTest, NoRouteRetriesOnceASecondWithItsReason) {
  // "unshare --net" gives a namespace with only a loopback that is down and has no routes, so
  // every multicast send fails with "Network is unreachable".
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  TempDir dir;
  const fs::path work = dir.path() / "run";
  fs::create_directories(work);
  std::vector<std::string> args = MulticastArgs(0, "64 kbps", "aacPlus", "44.1 kHz", "Stereo");
  args.insert(args.begin(), {"unshare", "--net", "env", "-C", work.string()});
  Process program;
  ASSERT_TRUE(program.Start(args, work / "program.out", IsolatedEnv(dir.path() / "home")));
  // Time is counted from launch so it bounds the attempts. For example, a first retry near 1 s
  // plus the 6 s sleep gives about 8 s, allowing at most 10 attempts.
  const auto start = Clock::now();
  ASSERT_TRUE(WaitFor(std::chrono::seconds(10), [&] { return CountLines(program.Output(), "Retrying") >= 1; }))
      << program.Output();
  std::this_thread::sleep_for(std::chrono::seconds(6));
  EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(5)), 0) << program.Output();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const std::string out = program.Output();

  // Every attempt is logged at the session's level ("retrying: ...").
  const int attempts = CountLines(out, "session: retrying: multicast send to ");
  // About 7 s of failing sends at one a second must show at least 4 attempts.
  EXPECT_GE(attempts, 4) << out;
  EXPECT_LE(attempts, static_cast<int>(seconds) + 2) << "at most one attempt a second\n" << out;
  std::smatch m;
  const std::regex reason(
      R"(Retrying: RTP over TCP connection failed\. \(multicast send to (\d+\.\d+\.\d+\.\d+):6000 failed: Network is unreachable)");
  ASSERT_TRUE(std::regex_search(out, m, reason)) << out;
  const std::string first = m[1];
  // Every failed-send line must name the group of the first one; the group does not change between
  // attempts.
  EXPECT_EQ(CountLines(out, "multicast send to " + first + ":6000 failed"), CountLines(out, "multicast send to "))
      << "the group stays while nothing went out\n"
      << out;
  // The user-facing retry is shown exactly three times and then summed up once, while the
  // session-level lines keep counting each attempt.
  EXPECT_EQ(CountLines(out, "Retrying: "), 3) << out;
  EXPECT_EQ(CountLines(out, "The same retry keeps repeating"), 1) << out;
  EXPECT_EQ(CountLines(out, "] Connected"), 0) << out;
  EXPECT_EQ(CountLines(out, "Session description"), 0) << out;
  EXPECT_FALSE(fs::exists(work / "multicast.sdp"));
}

// A description that cannot be written (something else stands at its path)
// is not announced, the stream still goes out, and what stood there stays.
TEST(RtpMulticastTest, UnwrittenDescriptionIsNotAnnounced) {
  if (::geteuid() != 0) GTEST_SKIP() << "a network namespace needs root";
  TempDir dir;
  const fs::path work = dir.path() / "run";
  // A directory at the description's path stops the file from being written; the check below
  // confirms it is left as it was.
  fs::create_directories(work / "multicast.sdp");
  // Inside a fresh network namespace the shell brings loopback up and routes multicast over it, so
  // sends succeed without a veth pair. It then execs the program in the working folder, so the
  // signal from Stop reaches the program itself. Each argument is single-quoted because some
  // contain spaces, such as the stream name.
  std::string command = "ip link set lo up && ip route add 224.0.0.0/4 dev lo && exec env -C '" + work.string() + "'";
  for (const auto& a : MulticastArgs(0, "64 kbps", "aacPlus", "44.1 kHz", "Stereo")) command += " '" + a + "'";
  Process program;
  ASSERT_TRUE(
      program.Start({"unshare", "--net", "sh", "-c", command}, work / "program.out", IsolatedEnv(dir.path() / "home")));
  ASSERT_TRUE(WaitFor(std::chrono::seconds(10), [&] { return CountLines(program.Output(), "] Connected") >= 1; }))
      << program.Output();
  // One more second lets the stream run after connecting, time in which a description or a retry
  // would have appeared.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(program.Stop(SIGINT, std::chrono::seconds(5)), 0) << program.Output();
  const std::string out = program.Output();
  EXPECT_EQ(CountLines(out, "Multicast Address: "), 1) << out;
  EXPECT_EQ(CountLines(out, "Session description"), 0) << out;
  EXPECT_EQ(CountLines(out, "Retrying"), 0) << out;
  EXPECT_TRUE(fs::is_directory(work / "multicast.sdp"));
}

}  // namespace
}  // namespace vantrel::testing
