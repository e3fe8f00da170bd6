// EncoderAdapter over fdk-aac, checked by FFmpeg as the decoder: ADTS files,
// and raw access units / LATM elements sent as RTP to FFmpeg with the
// configuration text in the session description, as the RTP outputs do.
#include "pipeline/encoder_adapter.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "test_support.hpp"

namespace vantrel {
namespace {

using test::TempDir;

// One encoder setup under test; kbps is multiplied by 1000 when it is passed to the adapter.
struct Config {
  int kbps;
  int codec;        // kCodecHeAac / kCodecAacLc
  int channelMode;  // 1, 2, 4
  int rate;
};

// Builds test names such as "HE_64k_44100_stereo". Channel mode 4 shows as "HEv2" with the
// "_stereo" suffix, because only mode 1 is called mono.
std::string Name(const Config& c) {
  std::ostringstream s;
  s << (c.codec == kCodecHeAac ? (c.channelMode == 4 ? "HEv2" : "HE") : "LC") << "_" << c.kbps << "k_" << c.rate
    << (c.channelMode == 1 ? "_mono" : "_stereo");
  return s.str();
}

// What the availability table offers at 32, 64 and 128 kbps.
std::vector<Config> OfferedConfigs() {
  // Per rate: HE stereo at 128 kbps; LC stereo and mono at 128; HE and LC in both modes at 64; HE
  // in modes 4, 2 and 1 plus LC mono at 32. That is eleven setups, thirty-three over the three
  // rates, and the two LC setups at 24000 Hz make thirty-five.
  std::vector<Config> out;
  const int rates[] = {48000, 44100, 32000};
  for (int r : rates) {
    out.push_back({128, kCodecHeAac, 2, r});
    for (int m : {2, 1}) out.push_back({128, kCodecAacLc, m, r});
    for (int m : {2, 1}) {
      out.push_back({64, kCodecHeAac, m, r});
      out.push_back({64, kCodecAacLc, m, r});
    }
    for (int m : {4, 2, 1}) out.push_back({32, kCodecHeAac, m, r});
    out.push_back({32, kCodecAacLc, 1, r});
  }
  out.push_back({32, kCodecAacLc, 2, 24000});
  out.push_back({32, kCodecAacLc, 1, 24000});
  return out;
}

// Mode 4 is fed and decoded as two channels, like stereo; only mode 1 is one channel.
int InputChannels(const Config& c) { return c.channelMode == 1 ? 1 : 2; }
int OutputChannels(const Config& c) { return c.channelMode == 1 ? 1 : 2; }

// units holds one entry per sink write, inputBytes the block size the encoder asked for, and
// maxUnitsPerCall the most units any single Encode call produced.
struct Encoded {
  std::vector<std::vector<std::uint8_t>> units;
  std::string configHex;
  int inputBytes = 0;
  int maxUnitsPerCall = 0;
};

// Encodes `seconds` of the test tone one input block per Encode call.
Encoded EncodeTone(const Config& c, int transport, double seconds) {
  Encoded e;
  test::RecordingSink sink;
  EncoderAdapter enc(c.rate, InputChannels(c), 16, &sink);
  EXPECT_TRUE(enc.IsOpen());
  EXPECT_TRUE(enc.SetParameters({c.rate, c.channelMode, c.codec, c.kbps * 1000, 0}));
  EXPECT_TRUE(enc.SetTransportType(transport));
  EXPECT_TRUE(enc.SetQuality(2));
  EXPECT_TRUE(enc.GetInputSize(e.inputBytes));
  // A block size of zero or less would make framesPerCall zero and the division below meaningless,
  // so the result is returned empty.
  if (e.inputBytes <= 0) return e;
  const int frameBytes = 2 * InputChannels(c);
  const int framesPerCall = e.inputBytes / frameBytes;
  // Rounded down plus one, so at least the asked-for seconds go in. For example, a 4096-byte
  // stereo block is 1024 frames, and 2.5 s at 44100 Hz gives 107 + 1 = 108 calls.
  const int calls = static_cast<int>(seconds * c.rate / framesPerCall) + 1;
  for (int i = 0; i < calls; ++i) {
    const auto pcm =
        test::TonePcm(c.rate, InputChannels(c), framesPerCall, static_cast<std::int64_t>(i) * framesPerCall);
    const auto before = sink.frames.size();
    EXPECT_TRUE(enc.Encode(pcm.data(), static_cast<int>(pcm.size())));
    e.maxUnitsPerCall = std::max(e.maxUnitsPerCall, static_cast<int>(sink.frames.size() - before));
  }
  e.units = sink.frames;
  e.configHex = enc.ConfigHex();
  return e;
}

void ExpectTone(const test::Wav& wav, const Config& c, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(wav.rate, c.rate);
  if (c.codec == kCodecHeAac && c.channelMode == 1 && wav.channels == 2) {
    // Mono HE-AAC may carry parametric stereo that only the bitstream
    // reveals, so FFmpeg opens it as stereo; both channels must then be the
    // mono signal.
    std::size_t differing = 0;
    for (std::size_t i = 0; i + 1 < wav.samples.size(); i += 2) differing += wav.samples[i] != wav.samples[i + 1];
    EXPECT_EQ(differing, 0u);
  } else {
    EXPECT_EQ(wav.channels, OutputChannels(c));
  }
  ASSERT_GT(wav.channels, 0);
  // max(1, rate) avoids dividing by zero when the decoded header reports no rate.
  const double decodedSeconds = static_cast<double>(wav.samples.size()) / wav.channels / std::max(1, wav.rate);
  EXPECT_GT(decodedSeconds, 1.0);
  // On every channel the decoded tone must sit within 5 Hz of 1 kHz and within 1.5 dB of -18 dB,
  // with a tone share above 0.95.
  for (int ch = 0; ch < wav.channels; ++ch) {
    const auto a = test::AnalyseTone(wav.samples, wav.rate, wav.channels, ch, 0.5);
    EXPECT_NEAR(a.frequencyHz, 1000.0, 5.0) << "channel " << ch;
    EXPECT_NEAR(a.peakDb, -18.0, 1.5) << "channel " << ch;
    EXPECT_GT(a.toneShare, 0.95) << "channel " << ch;
  }
}

class EncoderDecodeTest : public testing::TestWithParam<Config> {};

TEST_P(EncoderDecodeTest, AdtsDecodesToConfiguredFormatAndTone) {
  const Config c = GetParam();
  const Encoded e = EncodeTone(c, kTransportAdts, 2.5);
  // ADTS carries the configuration in every frame header, so no separate configuration text is
  // given.
  EXPECT_TRUE(e.configHex.empty());
  // At most one unit per Encode call, so no unit is held back and then released in bulk.
  EXPECT_LE(e.maxUnitsPerCall, 1);
  ASSERT_FALSE(e.units.empty());
  TempDir dir;
  std::vector<std::uint8_t> adts;
  for (const auto& u : e.units) {
    ASSERT_GE(u.size(), 7u);
    ASSERT_EQ(u[0], 0xFF);  // each unit is one whole ADTS frame
    // The low four syncword bits must be set and the two layer bits zero; the mask leaves out the
    // version bit and the protection-absent bit.
    ASSERT_EQ(u[1] & 0xF6, 0xF0);
    // The 13-bit frame length, header included, spans the last 2 bits of byte 3, all of byte 4 and
    // the top 3 bits of byte 5.
    const std::size_t len = ((u[3] & 3u) << 11) | (u[4] << 3) | (u[5] >> 5);
    ASSERT_EQ(len, u.size());
    adts.insert(adts.end(), u.begin(), u.end());
  }
  test::WriteFile(dir / "in.aac", adts);
  ASSERT_EQ(test::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", (dir / "in.aac").string(), "-f", "wav", "-y",
                       (dir / "out.wav").string()}),
            0);
  test::Wav wav;
  ASSERT_TRUE(test::ReadWav(dir / "out.wav", wav));
  ExpectTone(wav, c, "ADTS");
}

// ---- configuration text -------------------------------------------------

class BitReader {
 public:
  explicit BitReader(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  // Reads n bits most significant first, carrying on across byte borders.
  unsigned Read(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i, ++pos_) {
      const std::size_t byte = pos_ / 8;
      // Bits past the end read as zero, so a short configuration yields zeros instead of reading
      // out of range.
      const unsigned bit = byte < bytes_.size() ? (bytes_[byte] >> (7 - pos_ % 8)) & 1u : 0u;
      v = (v << 1) | bit;
    }
    return v;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Fields of an AudioSpecificConfig: object type, sampling rate and channel configuration, plus the
// extension type and rate when SBR is signalled explicitly.
struct Asc {
  int aot = 0, rate = 0, channelConfig = 0, extAot = 0, extRate = 0;
};

int RateOf(BitReader& r) {
  static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
  const unsigned index = r.Read(4);
  // Index 15 escapes to an explicit 24-bit rate; the reserved indices 13 and 14 give -1.
  if (index == 15) return static_cast<int>(r.Read(24));
  return index < 13 ? kRates[index] : -1;
}

Asc ReadAsc(BitReader& r) {
  Asc a;
  auto aot = [&r] {
    int v = static_cast<int>(r.Read(5));
    // Object type 31 escapes to 32 plus a 6-bit extension.
    return v == 31 ? 32 + static_cast<int>(r.Read(6)) : v;
  };
  a.aot = aot();
  a.rate = RateOf(r);
  a.channelConfig = static_cast<int>(r.Read(4));
  // Types 5 (SBR) and 29 (PS) announce the extension explicitly: its output rate comes next, then
  // the core object type.
  if (a.aot == 5 || a.aot == 29) {
    a.extAot = 5;
    a.extRate = RateOf(r);
    a.aot = aot();
  }
  return a;
}

// The configuration must announce SBR/PS explicitly with the full output
// rate, or a decoder reading it starts at the core rate.
void ExpectExplicitConfig(const std::string& hex, const Config& c, int transport) {
  SCOPED_TRACE(hex);
  ASSERT_FALSE(hex.empty());
  EXPECT_EQ(hex.size() % 2, 0u);
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  BitReader r(FromHex(hex));
  // LATM wraps the same config in a StreamMuxConfig, whose leading fields must show one subframe,
  // one program and one layer.
  if (transport == kTransportLatm) {
    EXPECT_EQ(r.Read(1), 0u);  // audioMuxVersion
    EXPECT_EQ(r.Read(1), 1u);  // allStreamsSameTimeFraming
    EXPECT_EQ(r.Read(6), 0u);  // numSubFrames - 1
    EXPECT_EQ(r.Read(4), 0u);  // numProgram - 1
    EXPECT_EQ(r.Read(3), 0u);  // numLayer - 1
  }
  const Asc a = ReadAsc(r);
  if (c.codec == kCodecAacLc) {
    EXPECT_EQ(a.aot, 2);
    EXPECT_EQ(a.rate, c.rate);
    EXPECT_EQ(a.extAot, 0);
  } else {
    EXPECT_EQ(a.extAot, 5);
    EXPECT_EQ(a.extRate, c.rate);
    // For example, HE at 48000 Hz must give extension rate 48000, core rate 24000 and core object
    // type 2, AAC-LC.
    EXPECT_EQ(a.rate, c.rate / 2);
    EXPECT_EQ(a.aot, 2);
  }
  // Only mode 2 is signalled as two channels; parametric stereo, mode 4, is coded over a mono
  // core.
  EXPECT_EQ(a.channelConfig, c.channelMode == 2 ? 2 : 1);
}

// ---- RTP to FFmpeg ------------------------------------------------------

int PickUdpPortPair() {
  std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    // Even ports from 20000 to 59998, so that port and port+1 can serve as the RTP and RTCP pair.
    const int port = 20000 + 2 * static_cast<int>(rng() % 20000);
    bool free = true;
    for (int p : {port, port + 1}) {
      const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(p));
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      // Both ports must bind. The probe sockets are closed at once, which frees the ports for
      // FFmpeg.
      free = free && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(s);
    }
    if (free) return port;
  }
  return -1;
}

bool UdpPortBound(int port) {
  char hex[16];
  // /proc/net/udp prints the local port as four uppercase hex digits after a colon; port 20000,
  // for example, appears as ":4E20 ".
  std::snprintf(hex, sizeof hex, ":%04X ", port);
  for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
    std::ifstream f(table);
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
      // local_address is the second column
      std::istringstream s(line);
      std::string slot, local;
      s >> slot >> local;
      // The appended space anchors the match at the token's end, so only the port part of the
      // address can match.
      if ((local + " ").find(hex) != std::string::npos) return true;
    }
  }
  return false;
}

// Sends the units as RTP packets (payload type 96, one unit per packet) to
// FFmpeg reading the SDP, and returns what it decoded.
bool DecodeOverRtp(const Encoded& e, const Config& c, int transport, test::Wav& wav, std::string& log) {
  TempDir dir;
  const int port = PickUdpPortPair();
  if (port < 0) return false;
  // The RTP clock is the full output rate, also for HE-AAC, whose core runs at half that rate.
  const int clock = c.rate;
  std::ostringstream sdp;
  sdp << "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=test\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
      << "m=audio " << port << " RTP/AVP 96\r\n";
  // LATM is described as MP4A-LATM with the mux config in config=. Raw units use mpeg4-generic in
  // AAC-hbr mode with the AudioSpecificConfig, 13-bit sizes and 3-bit indices.
  if (transport == kTransportLatm) {
    sdp << "a=rtpmap:96 MP4A-LATM/" << clock << "/" << OutputChannels(c) << "\r\n"
        << "a=fmtp:96 profile-level-id=15;object=2;cpresent=0;config=" << e.configHex << "\r\n";
  } else {
    sdp << "a=rtpmap:96 mpeg4-generic/" << clock << "/" << OutputChannels(c) << "\r\n"
        << "a=fmtp:96 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=" << e.configHex
        << ";sizelength=13;indexlength=3;indexdeltalength=3\r\n";
  }
  test::WriteFile(dir / "in.sdp", sdp.str());
  // -t 2.5 stops after 2.5 s of decoded audio, so the child exits on its own once enough packets
  // have arrived.
  test::Child ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-protocol_whitelist", "file,udp,rtp", "-i",
                      (dir / "in.sdp").string(), "-t", "2.5", "-f", "wav", "-y", (dir / "out.wav").string()},
                     dir / "log.txt");
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Packets sent before FFmpeg binds its port would be lost, so sending waits up to 10 s for the
  // port to appear.
  while (!UdpPortBound(port) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Timestamps advance by the output samples per unit: 1024 for AAC-LC, and 2048 for HE-AAC, whose
  // 1024 core samples at half rate double at the output.
  const std::uint32_t samplesPerUnit = c.codec == kCodecAacLc ? 1024 : 2048;
  std::uint16_t seq = 1000;
  std::uint32_t ts = 5000;
  int sent = 0;
  for (const auto& u : e.units) {
    // 12-byte RTP header: version 2, the marker bit with payload type 96, the sequence number, the
    // timestamp and a fixed source identifier.
    std::vector<std::uint8_t> p = {0x80,
                                   0x80 | 96,
                                   static_cast<std::uint8_t>(seq >> 8),
                                   static_cast<std::uint8_t>(seq),
                                   static_cast<std::uint8_t>(ts >> 24),
                                   static_cast<std::uint8_t>(ts >> 16),
                                   static_cast<std::uint8_t>(ts >> 8),
                                   static_cast<std::uint8_t>(ts),
                                   0x12,
                                   0x34,
                                   0x56,
                                   0x78};
    if (transport == kTransportRaw) {
      // AU header section: 16 bits of header length, then the unit size in 13 bits shifted over a
      // 3-bit index of 0. A 300-byte unit, for example, gives 2400 (0x0960).
      const auto size = static_cast<std::uint16_t>(u.size() << 3);
      p.insert(p.end(), {0x00, 0x10, static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
    }
    p.insert(p.end(), u.begin(), u.end());
    sendto(s, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ++seq;
    ts += samplesPerUnit;
    // Small bursts keep the receiver's socket buffer from overflowing.
    if (++sent % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  close(s);
  // Waits up to 20 s for FFmpeg to finish; the log is returned either way so a failure can show
  // it.
  const int rc = ffmpeg.Wait(20000);
  const auto logBytes = test::ReadFile(dir / "log.txt");
  log.assign(logBytes.begin(), logBytes.end());
  return rc == 0 && test::ReadWav(dir / "out.wav", wav);
}

class EncoderRtpDecodeTest : public testing::TestWithParam<std::tuple<Config, int>> {};

TEST_P(EncoderRtpDecodeTest, ConfigHexDescribesFullRateStream) {
  // Each case pairs one offered setup with raw or LATM transport.
  const auto [c, transport] = GetParam();
  // Encodes 5 s, more than the 2.5 s FFmpeg keeps, so the decode is never short of input.
  const Encoded e = EncodeTone(c, transport, 5.0);
  EXPECT_LE(e.maxUnitsPerCall, 1);
  ExpectExplicitConfig(e.configHex, c, transport);
  test::Wav wav;
  std::string log;
  ASSERT_TRUE(DecodeOverRtp(e, c, transport, wav, log)) << log;
  ExpectTone(wav, c, transport == kTransportRaw ? "raw over RTP" : "LATM over RTP");
}

// Voice optimisation narrows AAC-LC to the speech band: a 10 kHz tone that
// passes normally is gone, while 1 kHz still passes.
TEST(EncoderVoiceTest, VoiceOptimisationKeepsTheSpeechBandOnly) {
  auto peakAfterDecode = [](double hz, int voice) {
    test::RecordingSink sink;
    EncoderAdapter enc(44100, 2, 16, &sink);
    EXPECT_TRUE(enc.SetParameters({44100, 2, kCodecAacLc, 128000, voice}));
    EXPECT_TRUE(enc.SetTransportType(kTransportAdts));
    EXPECT_TRUE(enc.SetQuality(2));
    int inputBytes = 0;
    EXPECT_TRUE(enc.GetInputSize(inputBytes));
    const int frames = inputBytes / 4;
    // -18 dBFS, the level ExpectTone also expects, which is about 4125 in 16-bit samples.
    const double amplitude = 32768.0 * std::pow(10.0, -18.0 / 20.0);
    // 80 calls of one input block each.
    for (int call = 0; call < 80; ++call) {
      std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames) * 2);
      for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(call * frames + i) / 44100;
        // Same value on both channels, with the phase continuing across calls through the running
        // frame index.
        pcm[2 * i] = pcm[2 * i + 1] = static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * t));
      }
      EXPECT_TRUE(enc.Encode(reinterpret_cast<const std::uint8_t*>(pcm.data()), inputBytes));
    }
    TempDir dir;
    std::vector<std::uint8_t> adts;
    for (const auto& u : sink.frames) adts.insert(adts.end(), u.begin(), u.end());
    test::WriteFile(dir / "in.aac", adts);
    EXPECT_EQ(test::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", (dir / "in.aac").string(), "-f", "wav", "-y",
                         (dir / "out.wav").string()}),
              0);
    test::Wav wav;
    EXPECT_TRUE(test::ReadWav(dir / "out.wav", wav));
    // Measures the left channel only.
    return test::AnalyseTone(wav.samples, 44100, 2, 0, 0.5).peakDb;
  };
  EXPECT_NEAR(peakAfterDecode(10000, 0), -18.0, 1.5);
  // With voice optimisation on, the 10 kHz tone falls below -40 dB.
  EXPECT_LT(peakAfterDecode(10000, 1), -40.0);
  EXPECT_NEAR(peakAfterDecode(1000, 1), -18.0, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Offered, EncoderDecodeTest, testing::ValuesIn(OfferedConfigs()),
                         [](const auto& info) { return Name(info.param); });
INSTANTIATE_TEST_SUITE_P(Offered, EncoderRtpDecodeTest,
                         testing::Combine(testing::ValuesIn(OfferedConfigs()),
                                          testing::Values(kTransportRaw, kTransportLatm)),
                         [](const auto& info) {
                           // Appends "_raw" or "_latm", giving 70 RTP cases over the 35 setups.
                           return Name(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) == kTransportRaw ? "_raw" : "_latm");
                         });

}  // namespace
}  // namespace vantrel
