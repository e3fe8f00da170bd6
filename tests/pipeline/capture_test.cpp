// Capture back ends: ALSA through a test device built from ALSA's own
// plugins (a "file" PCM reading a prepared file over a "null" slave), the
// device list, and the built-in tone.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/result_codes.hpp"
#include "pipeline/alsa_capture.hpp"
#include "pipeline/capture_devices.hpp"
#include "pipeline/tone_capture.hpp"
#include "test_support.hpp"

namespace vantrel {
namespace {

PcmFormat Stereo44k() { return PcmFormat{1, 2, 44100, 176400, 4, 16, 0}; }

// Points ALSA at a configuration of our own for the life of the fixture.
class AlsaTestDevice : public testing::Test {
 protected:
  static constexpr int kInputBytes = 4096;
  static constexpr int kBuffers = 40;

  void SetUp() override {
    // A counting pattern, so order and gaps show.
    input_.resize(static_cast<std::size_t>(kInputBytes) * (kBuffers + 20));
    for (std::size_t i = 0; i < input_.size(); ++i) input_[i] = static_cast<std::uint8_t>((i * 7 + i / 4096) & 0xFF);
    test::WriteFile(dir_ / "in.raw", input_);
    const std::string conf =
        "pcm.vtnull { type null }\n"
        "pcm.vtfile { type file slave.pcm \"vtnull\" file \"/dev/null\" infile \"" +
        (dir_ / "in.raw").string() +
        "\" format \"raw\" }\n"
        "pcm.vtlisted { type plug slave.pcm \"vtfile\" hint { show on description \"Vantrel Test Capture\" } }\n"
        "pcm.!default { type plug slave.pcm \"vtfile\" hint { show on description \"Vantrel Test Default\" } }\n";
    test::WriteFile(dir_ / "asound.conf", conf);
    const char* old = std::getenv("ALSA_CONFIG_PATH");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("ALSA_CONFIG_PATH", (dir_ / "asound.conf").c_str(), 1);
    snd_config_update_free_global();
  }
  void TearDown() override {
    if (hadOld_) {
      setenv("ALSA_CONFIG_PATH", old_.c_str(), 1);
    } else {
      unsetenv("ALSA_CONFIG_PATH");
    }
    snd_config_update_free_global();
  }

  // After the first ring: every further buffer arrives in ring order with
  // the next stretch of the input, and is handed back.
  void TakeTheRestInOrder(CaptureDevice& cap, MessageQueue& q, Message& m);

  test::TempDir dir_;
  std::vector<std::uint8_t> input_;
  bool hadOld_ = false;
  std::string old_;
};

bool NextBuffer(MessageQueue& q, Message& m, int timeoutMs) {
  bool quit = false;
  return q.GetFor(m, timeoutMs, quit) && m.id == kMsgWaveData;
}

void AlsaTestDevice::TakeTheRestInOrder(CaptureDevice& cap, MessageQueue& q, Message& m) {
  for (int i = CaptureDevice::kBufferCount; i < kBuffers; ++i) {
    ASSERT_TRUE(NextBuffer(q, m, 3000)) << i;
    EXPECT_EQ(m.wParam, i % CaptureDevice::kBufferCount);
    const auto data = cap.Data(static_cast<int>(m.wParam));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), input_.begin() + i * kInputBytes)) << "buffer " << i;
    cap.Requeue(static_cast<int>(m.wParam));
  }
}

TEST_F(AlsaTestDevice, DeliversFullBuffersInOrderAndRefillsOnlyReturnedOnes) {
  MessageQueue q;
  AlsaCapture cap("vtlisted");
  ASSERT_EQ(cap.Open(Stereo44k(), kInputBytes, q), 0);
  ASSERT_EQ(cap.Start(), 0);
  Message m;
  // The whole ring fills, then capture waits: nothing comes back unasked.
  for (int i = 0; i < CaptureDevice::kBufferCount; ++i) {
    ASSERT_TRUE(NextBuffer(q, m, 3000)) << i;
    EXPECT_EQ(m.wParam, i);
    EXPECT_TRUE(cap.IsDone(m.wParam, m.lParam));
  }
  EXPECT_FALSE(NextBuffer(q, m, 200));
  for (int i = 0; i < CaptureDevice::kBufferCount; ++i) {
    const auto data = cap.Data(i);
    ASSERT_EQ(data.size(), static_cast<std::size_t>(kInputBytes));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), input_.begin() + i * kInputBytes)) << "buffer " << i;
  }
  // Hand them back from the last one: capture fills the ring in order and so
  // waits for buffer 0, which keeps the others empty while they are checked.
  for (int i = CaptureDevice::kBufferCount - 1; i > 0; --i) {
    ASSERT_TRUE(cap.Requeue(i));
    EXPECT_FALSE(cap.Requeue(i)) << "buffer " << i << " is not full any more";
  }
  ASSERT_TRUE(cap.Requeue(0));
  TakeTheRestInOrder(cap, q, m);
  cap.Close();
  EXPECT_FALSE(cap.IsOpen());
  EXPECT_FALSE(cap.IsDone(m.wParam, m.lParam));  // stale messages of a closed device are recognised
  cap.Close();                                   // twice is harmless
}

// In groups of four the capture thread holds full buffers back until the
// group is complete, but a group cut short by a full ring still goes: the
// session could not hand anything back otherwise.
TEST_F(AlsaTestDevice, GroupsKeepOrderAndAGroupCutShortByAFullRingStillArrives) {
  MessageQueue q;
  AlsaCapture cap("vtlisted");
  cap.SetDeliveryGroup(4);
  ASSERT_EQ(cap.Open(Stereo44k(), kInputBytes, q), 0);
  ASSERT_EQ(cap.Start(), 0);
  Message m;
  // 15 buffers: three whole groups and one of three.
  for (int i = 0; i < CaptureDevice::kBufferCount; ++i) {
    ASSERT_TRUE(NextBuffer(q, m, 3000)) << i;
    EXPECT_EQ(m.wParam, i);
    EXPECT_EQ(cap.EndsGroup(i), i % 4 == 3 || i == CaptureDevice::kBufferCount - 1) << i;
  }
  EXPECT_FALSE(NextBuffer(q, m, 200));
  for (int i = 0; i < CaptureDevice::kBufferCount; ++i) ASSERT_TRUE(cap.Requeue(i));
  TakeTheRestInOrder(cap, q, m);
  cap.Close();
}

TEST_F(AlsaTestDevice, ListsDefaultFirstAndTheToneLast) {
  EXPECT_TRUE(HasSoundInput());
  const auto list = ListCaptureDevices();
  ASSERT_GE(list.size(), 3u);
  EXPECT_EQ(list.front().name, "default");
  EXPECT_EQ(list.front().label, "Vantrel Test Default (Default)");
  EXPECT_EQ(list.back().name, "tone");
  bool listed = false;
  for (std::size_t i = 1; i + 1 < list.size(); ++i) {
    EXPECT_NE(list[i].name, "default");
    EXPECT_NE(list[i].name, "tone");
    listed = listed || (list[i].name == "vtlisted" && list[i].label == "Vantrel Test Capture");
  }
  EXPECT_TRUE(listed);
}

TEST(CaptureDevicesTest, WithoutSoundInputOnlyTheToneIsOffered) {
  const auto list = ListCaptureDevices();
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().name, "tone");
  if (HasSoundInput()) {
    EXPECT_EQ(list.front().name, "default");
  } else {
    EXPECT_EQ(list.size(), 1u);
  }
}

TEST(CaptureDevicesTest, UnknownAlsaDeviceFailsToOpenCleanly) {
  MessageQueue q;
  auto cap = CreateCaptureDevice("vantrel_no_such_pcm");
  EXPECT_EQ(cap->Open(Stereo44k(), 4096, q), kErrSoundOpen);
  EXPECT_FALSE(cap->IsOpen());
  EXPECT_EQ(cap->Start(), kErrSoundStart);
  cap->Close();
}

TEST(ToneCaptureTest, ContinuousToneInRealTime) {
  MessageQueue q;
  auto cap = CreateCaptureDevice("tone");
  constexpr int kFrames = 1024;
  constexpr int kCount = 20;
  ASSERT_EQ(cap->Open(Stereo44k(), kFrames * 4, q), 0);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(cap->Start(), 0);
  std::vector<std::uint8_t> all;
  Message m;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(NextBuffer(q, m, 2000));
    const auto d = cap->Data(static_cast<int>(m.wParam));
    all.insert(all.end(), d.begin(), d.end());
    cap->Requeue(static_cast<int>(m.wParam));
  }
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  cap->Close();
  // Paced against the clock: twenty buffers take at least their own duration.
  EXPECT_GE(elapsed, std::chrono::microseconds(static_cast<long>(1e6 * kCount * kFrames / 44100.0)) -
                         std::chrono::milliseconds(5));
  // Sample for sample the same signal as a freshly generated tone: no gaps or
  // phase jumps between buffers.
  EXPECT_EQ(all, test::TonePcm(44100, 2, kFrames * kCount));
}

// The samples come from a table of one repeating stretch; across rates,
// channel counts and buffer sizes that do not divide it they must still be
// the tone sample for sample.
TEST(ToneCaptureTest, SameToneAtOtherRatesAndChannelCounts) {
  const struct {
    unsigned rate;
    int channels;
  } cases[] = {{48000, 1}, {22050, 2}, {32000, 1}, {11025, 1}};
  for (const auto& c : cases) {
    PcmFormat format = Stereo44k();
    format.samplesPerSec = c.rate;
    format.channels = static_cast<std::uint16_t>(c.channels);
    format.blockAlign = static_cast<std::uint16_t>(2 * c.channels);
    format.avgBytesPerSec = c.rate * format.blockAlign;
    MessageQueue q;
    auto cap = CreateCaptureDevice("tone");
    constexpr int kFrames = 1000;
    constexpr int kCount = 4;
    ASSERT_EQ(cap->Open(format, kFrames * 2 * c.channels, q), 0);
    ASSERT_EQ(cap->Start(), 0);
    std::vector<std::uint8_t> all;
    Message m;
    for (int i = 0; i < kCount; ++i) {
      ASSERT_TRUE(NextBuffer(q, m, 2000));
      const auto d = cap->Data(static_cast<int>(m.wParam));
      all.insert(all.end(), d.begin(), d.end());
      cap->Requeue(static_cast<int>(m.wParam));
    }
    cap->Close();
    EXPECT_EQ(all, test::TonePcm(static_cast<int>(c.rate), c.channels, kFrames * kCount))
        << c.rate << " Hz, " << c.channels << " channels";
  }
}

// Groups of four: no buffer is handed over before the last frame of its group
// is due, so the session wakes once per group; the tone itself is unchanged.
TEST(ToneCaptureTest, GroupsGoWhenTheirLastBufferIsDue) {
  MessageQueue q;
  auto cap = CreateCaptureDevice("tone");
  constexpr int kFrames = 441;  // 10 ms
  constexpr int kGroup = 4;
  constexpr int kCount = 12;
  cap->SetDeliveryGroup(kGroup);
  ASSERT_EQ(cap->Open(Stereo44k(), kFrames * 4, q), 0);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(cap->Start(), 0);
  std::vector<std::uint8_t> all;
  Message m;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(NextBuffer(q, m, 2000));
    const auto at = std::chrono::steady_clock::now() - t0;
    const int groupEnd = (i / kGroup + 1) * kGroup;  // buffers due when this one goes
    EXPECT_GE(at, std::chrono::milliseconds(10 * groupEnd - 2)) << "buffer " << i;
    EXPECT_EQ(cap->EndsGroup(static_cast<int>(m.wParam)), i % kGroup == kGroup - 1) << "buffer " << i;
    const auto d = cap->Data(static_cast<int>(m.wParam));
    all.insert(all.end(), d.begin(), d.end());
    cap->Requeue(static_cast<int>(m.wParam));
  }
  cap->Close();
  EXPECT_EQ(all, test::TonePcm(44100, 2, kFrames * kCount));
}

TEST(CaptureDeviceTest, GroupSpansTheWindowWithinTheRingsLimits) {
  using std::chrono::milliseconds;
  const struct {
    int windowMs;
    unsigned rate;
    int frames;
    int group;
  } cases[] = {
      {100, 44100, 1024, 4},   // AAC-LC at 44.1 kHz: 93 ms
      {100, 44100, 2048, 2},   // HE-AAC: 93 ms
      {100, 48000, 1024, 4},   // 85 ms
      {100, 8000, 1024, 1},    // one buffer is already longer than the window
      {0, 44100, 1024, 1},     // no window: each buffer on its own
      {1000, 48000, 1024, CaptureDevice::kMaxDeliveryGroup},
      {100, 44100, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CaptureDevice::GroupForWindow(milliseconds(c.windowMs), c.rate, c.frames), c.group)
        << c.windowMs << " ms, " << c.rate << " Hz, " << c.frames << " frames";
  }
}

// A session held up longer than a buffer gets the backlog at once, the way a
// sound card's ring holds it: without a gap while it fits in the 15 buffers,
// and beyond that the missed time is dropped (one overrun).
TEST(ToneCaptureTest, HeldUpSessionGetsTheRingsBacklogThenTheRestIsDropped) {
  MessageQueue q;
  auto cap = CreateCaptureDevice("tone");
  constexpr int kFrames = 441;  // 10 ms
  ASSERT_EQ(cap->Open(Stereo44k(), kFrames * 4, q), 0);
  ASSERT_EQ(cap->Start(), 0);
  Message m;
  std::vector<std::uint8_t> all;
  auto take = [&](int timeoutMs) {
    if (!NextBuffer(q, m, timeoutMs)) return false;
    const auto d = cap->Data(static_cast<int>(m.wParam));
    all.insert(all.end(), d.begin(), d.end());
    return true;
  };
  // Held 60 ms: the five buffers recorded meanwhile are all there at once.
  ASSERT_TRUE(take(2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  cap->Requeue(static_cast<int>(m.wParam));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(take(0)) << i;
    cap->Requeue(static_cast<int>(m.wParam));
  }
  EXPECT_EQ(all, test::TonePcm(44100, 2, kFrames * 6));
  EXPECT_EQ(cap->OverrunCount(), 0);

  // Held 300 ms: only the fifteen buffers of the ring come, then a fresh start.
  ASSERT_TRUE(take(2000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int held = static_cast<int>(m.wParam);
  cap->Requeue(held);
  int backlog = 0;
  while (NextBuffer(q, m, 0)) {
    ++backlog;
    cap->Requeue(static_cast<int>(m.wParam));
    if (backlog > 40) break;
  }
  EXPECT_GE(backlog, CaptureDevice::kBufferCount - 1);
  EXPECT_LE(backlog, CaptureDevice::kBufferCount + 3);  // not the 30 buffers of 300 ms
  EXPECT_EQ(cap->OverrunCount(), 1);
  ASSERT_TRUE(NextBuffer(q, m, 2000));  // and it goes on
  cap->Close();
}

}  // namespace
}  // namespace vantrel
