#pragma once

// Method 1 end to end: the program, headless, is the RTSP server; real
// players (FFmpeg, GStreamer, mpv) and hand-written clients connect to it.
// Shared by the players' tests and the tests with hostile clients.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <regex>

#include "core/text_codec.hpp"
#include "http_out/loopback.hpp"
#include "integration/peers.hpp"
#include "settings/encoding_lists.hpp"

namespace vantrel::testing {

struct Audio {
  std::string bitrate, codec, rate, channel;
};

inline std::vector<std::string> AudioSets(const Audio& a) {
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

inline const Audio kLc{"128 kbps", "AAC", "44.1 kHz", "Stereo"};
inline const Audio kHe{"64 kbps", "aacPlus", "44.1 kHz", "Stereo"};

inline in_addr Ipv4(const char* dotted) {
  in_addr a{};
  ::inet_pton(AF_INET, dotted, &a);
  return a;
}

// A UDP socket that counts as a player's RTP port: on loopback, or on the
// given fd (already made, e.g. in another network namespace) bound to
// `address`.
struct UdpProbeSocket {
  UdpProbeSocket() : UdpProbeSocket(UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), Ipv4("127.0.0.1")) {}
  UdpProbeSocket(UniqueFd made, in_addr address) : fd(std::move(made)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = address;
    socklen_t len = sizeof sa;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  bool Receives(int timeoutMs) {
    pollfd p{fd.get(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    char scratch[2048];
    return ::recv(fd.get(), scratch, sizeof scratch, MSG_DONTWAIT) > 0;
  }
  // Datagrams that arrive within the time.
  int CountFor(int ms) {
    int n = 0;
    const auto deadline = DeadlineIn(ms);
    while (MsLeft(deadline) > 0)
      if (Receives(MsLeft(deadline))) ++n;
    return n;
  }
  std::string ClientPorts() const { return std::to_string(port) + "-" + std::to_string(port + 1); }
  UniqueFd fd;
  int port = 0;
};

// A socket made in the network namespace `ns` (made with `ip netns add`):
// a helper thread enters it, so the test's own threads stay where they are.
inline UniqueFd SocketInNamespace(const std::string& ns, int type) {
  UniqueFd made;
  std::thread([&] {
    UniqueFd nsFd(::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC));
    if (!nsFd || ::setns(nsFd.get(), CLONE_NEWNET) != 0) return;
    made = UniqueFd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  }).join();
  return made;
}

// The status code of a response ("RTSP/1.0 455 ..." -> 455), or 0.
inline int StatusOf(const std::string& response) {
  if (response.rfind("RTSP/1.0 ", 0) != 0 || response.size() < 12) return 0;
  return std::atoi(response.substr(9, 3).c_str());
}

// A header's value (name in any case), or empty.
inline std::string HeaderOf(const std::string& response, const std::string& name) {
  std::istringstream lines(response);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon != name.size()) continue;
    if (strncasecmp(line.c_str(), name.c_str(), name.size()) != 0) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    return value;
  }
  return "";
}

// A parameter of a WWW-Authenticate or Transport value: name="value" or name=value.
inline std::string ParamOf(const std::string& value, const std::string& name) {
  const std::regex re("(^|[ ,;])" + name + "=\"?([^\",;]*)\"?");
  std::smatch m;
  return std::regex_search(value, m, re) ? m[2].str() : "";
}

// The Digest answer of RFC 2069 (the computation players use without qop).
inline std::string DigestAnswer(const std::string& user, const std::string& realm, const std::string& password,
                                const std::string& method, const std::string& uri, const std::string& nonce) {
  return Md5Hex(Md5Hex(user + ":" + realm + ":" + password) + ":" + nonce + ":" + Md5Hex(method + ":" + uri));
}

inline std::string DigestHeader(const std::string& user, const std::string& realm, const std::string& password,
                                const std::string& method, const std::string& uri, const std::string& nonce) {
  return "Authorization: Digest username=\"" + user + "\", realm=\"" + realm + "\", nonce=\"" + nonce + "\", uri=\"" +
         uri + "\", response=\"" + DigestAnswer(user, realm, password, method, uri, nonce) + "\"\r\n";
}

// A hand-written RTSP client on one TCP connection, with bounded waits.
class RawRtspClient {
 public:
  // Connects to `to`:port over loopback, or from the socket given (already
  // bound to the address the test wants to come from).
  explicit RawRtspClient(int port, UniqueFd made = UniqueFd(), in_addr to = Ipv4("127.0.0.1"))
      : fd_(made ? std::move(made) : UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))) {
    sockaddr_in sa = Loopback(port);
    sa.sin_addr = to;
    connected_ = ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  }
  bool Connected() const { return connected_; }
  int fd() const { return fd_.get(); }

  // Sends a request with the next CSeq (after the request line) and reads
  // its response, body included; empty when none came in time.
  std::string Request(const std::string& method, const std::string& url, const std::string& headers = "",
                      int timeoutMs = 3000) {
    const std::string text =
        method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n" + headers + "\r\n";
    if (!SendAll(fd_.get(), text)) return "";
    return ReadResponse(timeoutMs);
  }
  std::string Send(const std::string& bytes, int timeoutMs = 3000) {
    if (!SendAll(fd_.get(), bytes)) return "";
    return ReadResponse(timeoutMs);
  }
  // One response: the header block, then Content-Length bytes of body.
  // Interleaved frames ("$", channel, length) in front of it are skipped.
  std::string ReadResponse(int timeoutMs) {
    const auto deadline = DeadlineIn(timeoutMs);
    for (;;) {
      const std::string first = ReadExactly(1, MsLeft(deadline));
      if (first.empty()) return "";
      if (first[0] == '$') {
        const std::string frame = ReadExactly(3, MsLeft(deadline));
        if (frame.size() != 3) return "";
        const std::size_t length = (static_cast<unsigned char>(frame[1]) << 8) | static_cast<unsigned char>(frame[2]);
        if (ReadExactly(length, MsLeft(deadline)).size() != length) return "";
        continue;
      }
      std::string head = first + ReadUntil(fd_.get(), "\r\n\r\n", MsLeft(deadline));
      const std::string length = HeaderOf(head, "Content-Length");
      if (!length.empty()) head += ReadExactly(static_cast<std::size_t>(std::atoi(length.c_str())), MsLeft(deadline));
      return head;
    }
  }
  std::string ReadExactly(std::size_t count, int timeoutMs) {
    std::string got;
    const auto deadline = DeadlineIn(timeoutMs);
    while (got.size() < count) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, MsLeft(deadline)) != 1) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd_.get(), buffer, std::min(sizeof buffer, count - got.size()), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // True when the server closed the connection within the time.
  bool ClosedWithin(int timeoutMs) {
    const auto deadline = DeadlineIn(timeoutMs);
    for (;;) {
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, MsLeft(deadline)) != 1) return false;
      char buffer[4096];
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
  }

 private:
  UniqueFd fd_;
  bool connected_ = false;
  int cseq_ = 0;
};

// Decoded mono 16-bit PCM of a file's first channel at `rate`.
inline std::vector<int16_t> DecodeMono(const fs::path& file, int rate, const fs::path& scratchDir) {
  const fs::path raw = scratchDir / "continuity.raw";
  RunCommand({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-af", "pan=mono|c0=c0", "-f", "s16le", "-acodec",
              "pcm_s16le", "-ar", std::to_string(rate), raw.string()},
             scratchDir / "continuity.out", std::chrono::seconds(60));
  const std::string bytes = ReadFileText(raw);
  std::vector<int16_t> pcm(bytes.size() / 2);
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
  return pcm;
}

// Whether the 1 kHz tone a player decoded runs without a break: a stretch
// without the tone (a player that fills a loss with silence), or a tone
// period far from 1 ms (a splice where audio went missing: the phase jumps)
// is a gap. The first half second (start-up) and the last 50 ms (a player
// stopped mid-frame) are not looked at.
struct Continuity {
  double seconds = 0;         // decoded in all
  double longestQuietMs = 0;  // longest stretch without the tone
  int brokenPeriods = 0;      // periods off by more than 10 %
};

inline Continuity MeasureContinuity(const fs::path& file, const fs::path& scratchDir) {
  constexpr int kRate = 44100;
  const std::vector<int16_t> pcm = DecodeMono(file, kRate, scratchDir);
  Continuity c;
  c.seconds = static_cast<double>(pcm.size()) / kRate;
  const std::size_t begin = kRate / 2, end = pcm.size() > kRate / 20 ? pcm.size() - kRate / 20 : 0;
  if (end <= begin + kRate / 10) return c;
  // Quiet: 5 ms blocks whose peak is under a quarter of the tone's (-18 dBFS).
  constexpr std::size_t kBlock = kRate / 200;
  int quietRun = 0, longestRun = 0;
  for (std::size_t at = begin; at + kBlock <= end; at += kBlock) {
    int peak = 0;
    for (std::size_t i = at; i < at + kBlock; ++i) peak = std::max(peak, std::abs(static_cast<int>(pcm[i])));
    quietRun = peak < 1000 ? quietRun + 1 : 0;
    longestRun = std::max(longestRun, quietRun);
  }
  c.longestQuietMs = longestRun * 5.0;
  // Rising zero crossings, interpolated between samples.
  double last = -1;
  const double expected = kRate / 1000.0;
  for (std::size_t i = begin + 1; i < end; ++i) {
    if (pcm[i - 1] < 0 && pcm[i] >= 0) {
      const double at = static_cast<double>(i - 1) + static_cast<double>(-pcm[i - 1]) / (pcm[i] - pcm[i - 1]);
      if (last >= 0 && std::abs(at - last - expected) > expected / 10) ++c.brokenPeriods;
      last = at;
    }
  }
  return c;
}

// The peers named in lines "<what>: 127.0.0.1:port" of the output, in order.
inline std::vector<std::string> PeersIn(const std::string& output, const std::string& what) {
  std::vector<std::string> peers;
  std::istringstream lines(output);
  std::string line;
  const std::string lead = what + ": ";
  while (std::getline(lines, line)) {
    const auto at = line.find(lead);
    if (at != std::string::npos) peers.push_back(line.substr(at + lead.size()));
  }
  return peers;
}

class RtspPlayersFixture : public ::testing::Test {
 protected:
  // Players follow Content-Base, which names the address they reached the
  // server on: 127.0.0.1 here, whatever this computer's name resolves to.
  void SetUp() override { env = IsolatedEnv(dir.path() / "home"); }

  // Starts the program as the server; the port it reports, or 0. prefix
  // runs it through another command (a network namespace).
  int StartServer(Process& program, int rtspType, const Audio& audio, std::vector<std::string> extra = {},
                  std::vector<std::string> prefix = {}) {
    std::vector<std::string> args = prefix;
    for (const std::string& a :
         {ProgramPath().string(), std::string("--headless"), std::string("--input"), std::string("tone"),
          std::string("--set"), std::string("Stream Method=1"), std::string("--set"),
          "RTSP Type=" + std::to_string(rtspType), std::string("--set"), "Port=" + std::to_string(FreePortPair()),
          std::string("--set"), std::string("Filename=stream.sdp")})
      args.push_back(a);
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

  fs::path NextFile(const std::string& what, const std::string& extension) {
    return dir.path() / (what + std::to_string(++plays) + extension);
  }

  // FFmpeg as a player: `seconds` of the stream decoded to a WAV file.
  fs::path FfmpegPlay(const std::string& url, int seconds, int* exitCode = nullptr,
                      const std::string& transport = "udp") {
    const fs::path wav = NextFile("ffmpeg", ".wav");
    RunCommand({"ffmpeg", "-v", "error", "-y", "-rtsp_transport", transport, "-i", url, "-t", std::to_string(seconds),
                wav.string()},
               dir.path() / (wav.stem().string() + ".out"), std::chrono::seconds(seconds + 30), exitCode);
    return wav;
  }

  // FFmpeg decoding to a WAV file until it is stopped (SIGINT ends it
  // cleanly, with the file complete).
  bool StartFfmpeg(Process& player, const std::string& url, const fs::path& wav, const std::string& transport = "udp",
                   std::vector<std::string> prefix = {}) {
    std::vector<std::string> args = prefix;
    for (const std::string& a :
         {std::string("ffmpeg"), std::string("-nostdin"), std::string("-v"), std::string("error"), std::string("-y"),
          std::string("-rtsp_transport"), transport, std::string("-i"), url, wav.string()})
      args.push_back(a);
    return player.Start(args, wav.string() + ".out");
  }

  // GStreamer as a player: rtspsrc, decoded, ended with EOS when stopped.
  bool StartGst(Process& player, const std::string& url, const fs::path& wav, const std::string& protocols = "udp",
                std::vector<std::string> prefix = {}) {
    std::vector<std::string> args = prefix;
    for (const std::string& a :
         {std::string("gst-launch-1.0"), std::string("-e"), std::string("-q"), std::string("rtspsrc"),
          "location=" + url, "protocols=" + protocols, std::string("latency=200"), std::string("!"),
          std::string("decodebin"), std::string("!"), std::string("audioconvert"), std::string("!"),
          std::string("audioresample"), std::string("!"), std::string("wavenc"), std::string("!"),
          std::string("filesink"), "location=" + wav.string()})
      args.push_back(a);
    return player.Start(args, wav.string() + ".out");
  }

  fs::path GstPlay(const std::string& url, int seconds, const std::string& protocols = "udp") {
    const fs::path wav = NextFile("gst", ".wav");
    Process gst;
    if (!StartGst(gst, url, wav, protocols)) return wav;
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

  // A player that played for `wallSeconds` heard the tone all along: about
  // as much audio as time went by, no stretch without it, no splice.
  void ExpectNoGap(const fs::path& wav, double wallSeconds, const std::string& what) {
    ExpectTone(wav, what);
    const Continuity c = MeasureContinuity(wav, dir.path());
    std::cout << what << ": " << c.seconds << " s decoded in " << wallSeconds << " s, longest quiet "
              << c.longestQuietMs << " ms, " << c.brokenPeriods << " broken periods\n";
    EXPECT_GT(c.seconds, wallSeconds - 1.0) << what << ": decoded about as long as it played";
    EXPECT_LT(c.longestQuietMs, 50.0) << what << ": no stretch without the tone";
    EXPECT_EQ(c.brokenPeriods, 0) << what << ": no splice in the tone";
  }

  TempDir dir;
  std::map<std::string, std::string> env;
  int runs = 0;
  int plays = 0;
};

}  // namespace vantrel::testing
