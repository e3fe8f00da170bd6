// Capture from the desktop sound server: without one (silence at the real
// time pace, the reason told once), and from a private PipeWire whose source
// goes away and comes back mid-capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "core/result_codes.hpp"
#include "integration/sound_server.hpp"
#include "pipeline/capture_devices.hpp"
#include "pipeline/pulse_sources.hpp"

namespace vantrel {
namespace {

using testing::fs::path;
using Clock = std::chrono::steady_clock;

PcmFormat Stereo44k() { return PcmFormat{1, 2, 44100, 176400, 4, 16, 0}; }
constexpr int kInputBytes = 4096;  // 1024 frames

// Points libpulse at a server of the test's choosing for the fixture's life.
class PulseServerEnv {
 public:
  explicit PulseServerEnv(const std::string& server) {
    const char* old = std::getenv("PULSE_SERVER");
    if (old != nullptr) old_ = old;
    had_ = old != nullptr;
    setenv("PULSE_SERVER", server.c_str(), 1);
  }
  ~PulseServerEnv() {
    if (had_) {
      setenv("PULSE_SERVER", old_.c_str(), 1);
    } else {
      unsetenv("PULSE_SERVER");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

double PeakDb(std::span<const std::uint8_t> data) {
  int peak = 0;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
    std::int16_t v = 0;
    std::memcpy(&v, data.data() + i, 2);
    peak = std::max(peak, std::abs(static_cast<int>(v)));
  }
  return peak > 0 ? 20.0 * std::log10(peak / 32768.0) : -200.0;
}

// Takes messages until `done` says so or the limit passes; every buffer is
// checked for its place in the ring and handed back.
struct Reader {
  Reader(CaptureDevice& device, MessageQueue& queue) : cap(device), q(queue) {}
  CaptureDevice& cap;
  MessageQueue& q;
  int expectedIndex = 0;
  std::vector<Message> notices;

  bool Until(std::chrono::seconds limit, const std::function<bool(const Message&)>& done) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      Message m;
      bool quit = false;
      if (!q.GetFor(m, 200, quit)) continue;
      if (m.id == kMsgCaptureNotice) {
        EXPECT_EQ(m.wParam, cap.Serial());
        notices.push_back(m);
      } else if (m.id == kMsgWaveData) {
        EXPECT_EQ(m.wParam, expectedIndex);
        EXPECT_TRUE(cap.IsDone(m.wParam, m.lParam));
        EXPECT_EQ(cap.Data(static_cast<int>(m.wParam)).size(), static_cast<std::size_t>(kInputBytes));
        expectedIndex = (expectedIndex + 1) % CaptureDevice::kBufferCount;
      } else {
        ADD_FAILURE() << "unexpected message " << m.id;
      }
      const bool stop = done(m);
      if (m.id == kMsgWaveData) cap.Requeue(static_cast<int>(m.wParam));
      if (stop) return true;
    }
    return false;
  }
};

TEST(PulseCaptureTest, WithoutAServerItSaysWhyAndSendsSilenceInRealTime) {
  testing::TempDir dir;
  PulseServerEnv env("unix:" + (dir.path() / "no-server").string());
  EXPECT_FALSE(ListPulseSources().has_value());
  EXPECT_FALSE(CaptureInputExists("pulse:@DEFAULT_MONITOR@"));
  EXPECT_TRUE(CaptureInputExists("tone"));
  for (const auto& d : ListCaptureDevices()) EXPECT_NE(d.name.rfind("pulse:", 0), 0u) << d.name;

  MessageQueue q;
  auto cap = CreateCaptureDevice("pulse:@DEFAULT_MONITOR@");
  ASSERT_EQ(cap->Open(Stereo44k(), kInputBytes, q), 0);
  const auto start = Clock::now();
  ASSERT_EQ(cap->Start(), 0);
  Reader reader(*cap, q);
  int buffers = 0;
  ASSERT_TRUE(reader.Until(std::chrono::seconds(20), [&](const Message& m) {
    if (m.id != kMsgWaveData) return false;
    ++buffers;
    const auto data = cap->Data(static_cast<int>(m.wParam));
    EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b == 0; })) << buffers;
    // Never ahead of the clock: buffer n is full only once n buffers of
    // time have gone by.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(elapsed + 0.005, buffers * 1024.0 / 44100.0) << buffers;
    return buffers == 25;
  }));
  ASSERT_EQ(reader.notices.size(), 1u);
  EXPECT_EQ(reader.notices[0].lParam, 1);
  EXPECT_NE(reader.notices[0].text.find("Sound input lost ("), std::string::npos) << reader.notices[0].text;
  cap->Close();
  EXPECT_FALSE(cap->IsOpen());
}

// The source goes away mid-capture (its output is removed) and comes back:
// the buffers go on in ring order and in their groups, silent meanwhile,
// with one notice each way.
TEST(PulseCaptureTest, SourceThatGoesAwayGivesSilenceAndComesBack) {
  testing::TempDir dir;
  testing::SoundServer server(dir.path() / "pw");
  ASSERT_TRUE(server.Start());
  PulseServerEnv env("unix:" + server.Socket().string());
  ASSERT_TRUE(server.AddNullSink("studio", "Studio Mix"));
  const path tone = dir.path() / "tone.wav";
  ASSERT_TRUE(testing::MakeToneWav(tone, -12.0, 60, 44100, dir.path() / "wav.out"));
  testing::Process player;
  ASSERT_TRUE(server.Play(player, tone, "studio"));
  EXPECT_TRUE(CaptureInputExists("pulse:studio.monitor"));
  EXPECT_FALSE(CaptureInputExists("pulse:elsewhere.monitor"));

  MessageQueue q;
  auto cap = CreateCaptureDevice("pulse:studio.monitor");
  cap->SetDeliveryGroup(2);
  ASSERT_EQ(cap->Open(Stereo44k(), kInputBytes, q), 0);
  ASSERT_EQ(cap->Start(), 0);
  Reader reader(*cap, q);
  auto isTone = [&](const Message& m) {
    return m.id == kMsgWaveData && PeakDb(cap->Data(static_cast<int>(m.wParam))) > -14.0;
  };
  int taken = 0;
  ASSERT_TRUE(reader.Until(std::chrono::seconds(20), [&](const Message& m) {
    // Every second buffer closes its group of two, across the ring's end.
    if (m.id == kMsgWaveData) {
      EXPECT_EQ(cap->EndsGroup(static_cast<int>(m.wParam)), taken % 2 == 1) << taken;
      ++taken;
    }
    return isTone(m);
  }));
  EXPECT_TRUE(reader.notices.empty());

  int rc = -1;
  server.Pactl({"unload-module", "module-null-sink"}, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(reader.Until(std::chrono::seconds(20), [](const Message& m) { return m.id == kMsgCaptureNotice; }));
  EXPECT_EQ(reader.notices.back().lParam, 1);
  EXPECT_NE(reader.notices.back().text.find("studio.monitor"), std::string::npos) << reader.notices.back().text;
  // Silence from here on, at least a second of it, while the source is away.
  int silent = 0;
  ASSERT_TRUE(reader.Until(std::chrono::seconds(20), [&](const Message& m) {
    if (m.id != kMsgWaveData) return false;
    if (PeakDb(cap->Data(static_cast<int>(m.wParam))) < -100.0) ++silent;
    return silent >= 44;
  }));
  EXPECT_EQ(reader.notices.size(), 1u);

  ASSERT_TRUE(server.AddNullSink("studio", "Studio Mix"));
  player.Stop(SIGTERM, std::chrono::seconds(5));
  testing::Process player2;
  ASSERT_TRUE(server.Play(player2, tone, "studio"));
  ASSERT_TRUE(reader.Until(std::chrono::seconds(20), isTone)) << "the tone did not come back";
  ASSERT_EQ(reader.notices.size(), 2u);
  EXPECT_EQ(reader.notices.back().lParam, 0);
  EXPECT_NE(reader.notices.back().text.find("Sound input is back"), std::string::npos);
  cap->Close();
}

// Audio that stops coming never stalls the buffers: when the program feeding
// a pipe source stops (the server then sends silence), and when the graph
// hangs with the server's connection up (the device sends silence itself and
// says so); the tone comes back after either.
TEST(PulseCaptureTest, SourceThatStallsGivesSilenceInsteadOfStallingTheStream) {
  testing::TempDir dir;
  testing::SoundServer server(dir.path() / "pw");
  ASSERT_TRUE(server.Start());
  PulseServerEnv env("unix:" + server.Socket().string());
  const path fifo = dir.path() / "feed.fifo";
  ASSERT_TRUE(server.AddPipeSource("feed", "Feed", fifo, 44100));
  const path tone = dir.path() / "tone.wav";
  ASSERT_TRUE(testing::MakeToneWav(tone, -12.0, 60, 44100, dir.path() / "wav.out"));
  auto feed = [&](testing::Process& feeder) {
    return feeder.Start({"ffmpeg", "-v", "error", "-re", "-i", tone.string(), "-f", "s16le", "-y", fifo.string()},
                        dir.path() / "feeder.out");
  };
  testing::Process feeder;
  ASSERT_TRUE(feed(feeder));

  MessageQueue q;
  auto cap = CreateCaptureDevice("pulse:feed");
  ASSERT_EQ(cap->Open(Stereo44k(), kInputBytes, q), 0);
  ASSERT_EQ(cap->Start(), 0);
  Reader reader(*cap, q);
  auto isTone = [&](const Message& m) {
    return m.id == kMsgWaveData && PeakDb(cap->Data(static_cast<int>(m.wParam))) > -14.0;
  };
  ASSERT_TRUE(reader.Until(std::chrono::seconds(20), isTone));
  feeder.Stop(SIGTERM, std::chrono::seconds(5));
  int silent = 0;
  ASSERT_TRUE(reader.Until(std::chrono::seconds(20), [&](const Message& m) {
    if (m.id == kMsgWaveData && PeakDb(cap->Data(static_cast<int>(m.wParam))) < -100.0) ++silent;
    return silent >= 130;  // three seconds of buffers
  })) << "the buffers stalled with the feed";
  testing::Process again;
  ASSERT_TRUE(feed(again));
  ASSERT_TRUE(reader.Until(std::chrono::seconds(20), isTone)) << "the tone did not come back";

  // A graph that hangs gives the stream nothing at all while the server's
  // connection stays: the device says so and fills the gap with silence.
  server.Freeze(true);
  silent = 0;
  ASSERT_TRUE(reader.Until(std::chrono::seconds(20), [&](const Message& m) {
    if (m.id == kMsgWaveData && PeakDb(cap->Data(static_cast<int>(m.wParam))) < -100.0) ++silent;
    return silent >= 130;
  })) << "the buffers stalled with the graph";
  server.Freeze(false);
  ASSERT_TRUE(reader.Until(std::chrono::seconds(20), isTone)) << "the tone did not come back";
  ASSERT_EQ(reader.notices.size(), 2u);
  EXPECT_NE(reader.notices[0].text.find("no audio from the source"), std::string::npos) << reader.notices[0].text;
  EXPECT_EQ(reader.notices[1].lParam, 0);
  cap->Close();
}

// "What this computer plays" follows the default output: the tone plays on
// one output only, and the capture hears it once that output is made the
// default, without a notice (nothing went away).
TEST(PulseCaptureTest, DefaultMonitorFollowsTheDefaultOutput) {
  testing::TempDir dir;
  testing::SoundServer server(dir.path() / "pw");
  ASSERT_TRUE(server.Start());
  PulseServerEnv env("unix:" + server.Socket().string());
  ASSERT_TRUE(server.AddNullSink("music", "Music"));
  ASSERT_TRUE(server.AddNullSink("quiet", "Quiet"));  // now the default
  const path tone = dir.path() / "tone.wav";
  ASSERT_TRUE(testing::MakeToneWav(tone, -12.0, 60, 44100, dir.path() / "wav.out"));
  testing::Process player;
  ASSERT_TRUE(server.Play(player, tone, "music"));

  MessageQueue q;
  auto cap = CreateCaptureDevice(kPulseDefaultMonitor);
  ASSERT_EQ(cap->Open(Stereo44k(), kInputBytes, q), 0);
  ASSERT_EQ(cap->Start(), 0);
  Reader reader(*cap, q);
  int buffers = 0;
  ASSERT_TRUE(reader.Until(std::chrono::seconds(20), [&](const Message& m) {
    if (m.id != kMsgWaveData) return false;
    EXPECT_LT(PeakDb(cap->Data(static_cast<int>(m.wParam))), -60.0) << "the tone is not on the default output";
    return ++buffers == 40;
  }));

  int rc = -1;
  server.Pactl({"set-default-sink", "music"}, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(reader.Until(std::chrono::seconds(20), [&](const Message& m) {
    return m.id == kMsgWaveData && PeakDb(cap->Data(static_cast<int>(m.wParam))) > -14.0;
  })) << "the capture did not follow the default output";
  EXPECT_TRUE(reader.notices.empty());
  cap->Close();
}

}  // namespace
}  // namespace vantrel
