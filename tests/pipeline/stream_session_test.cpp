// StreamSession with the built-in tone as capture device and recording
// outputs in place of a server.
#include "pipeline/stream_session.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <new>
#include <thread>

#include "core/result_codes.hpp"
#include "core/wait_any.hpp"
#include "core/worker.hpp"
#include "pipeline/fdk_aac_codec.hpp"
#include "test_support.hpp"

namespace vantrel {
namespace {

using test::RecordingLink;
using test::RecordingSink;
using Posts = std::vector<RecordingLink::Post>;

// Owned by the session; forwards to a sink the test keeps.
class ForwardingSink : public OutputSink {
 public:
  explicit ForwardingSink(std::shared_ptr<RecordingSink> s) : s_(std::move(s)) {}
  void Close() override { s_->Close(); }
  IoResult WriteFrame(const std::uint8_t* d, int n) override { return s_->WriteFrame(d, n); }
  void SetMoreFollows(bool more) override { s_->SetMoreFollows(more); }
  void SendTitle(const std::string& t) override { s_->SendTitle(t); }
  void Release() override { s_->Release(); }

 private:
  std::shared_ptr<RecordingSink> s_;
};

StreamParams ToneParams() {
  StreamParams p;
  p.method = StreamMethod::kIcecast2;
  p.deviceName = "tone";
  p.sampleRate = 44100;
  p.channelMode = 2;
  p.codec = kCodecHeAac;
  p.bitrate = 64000;
  p.transportType = kTransportAdts;
  p.pcmFormat = PcmFormat{1, 2, 44100, 176400, 4, 16, 0};
  p.webUrl = "http://127.0.0.1:8000/live";
  p.metersOn = 1;
  return p;
}

// An output with a worker thread of its own that, on request, blocks in a
// wait watching the session's stop signal and its own interrupt.
class ThreadedSink : public OutputSink, private WorkerHandler {
 public:
  explicit ThreadedSink(StopSignal& sessionStop) : sessionStop_(sessionStop) { worker_.Start(); }
  void StartWaiting() { worker_.Post(1); }
  void Close() override {}
  IoResult WriteFrame(const std::uint8_t*, int length) override { return IoResult::Done(length); }
  void SendTitle(const std::string&) override {}
  void Release() override { worker_.Stop(); }

  std::atomic<bool> waiting{false};
  std::atomic<int> sawIndex{-2};  // 0 session stop, 1 own interrupt, -1 time-out

 private:
  void OnMessage(const Message&) override {
    waiting = true;
    sawIndex = WaitAny({WaitItem::ForEvent(sessionStop_), WaitItem::ForEvent(worker_.StopEvent())}, 20000);
  }
  StopSignal& sessionStop_;
  WorkerThread worker_{*this};
};

class TestSession : public StreamSession {
 public:
  TestSession(Key key, MainWindowLink& link, std::atomic<bool>* destroyed = nullptr)
      : StreamSession(key, link), destroyed_(destroyed) {}
  ~TestSession() override {
    if (destroyed_) *destroyed_ = true;
  }

  // Connect behaviour: optionally hold until `proceed` (watching the stop
  // event), then attach a fresh recording output.
  std::atomic<bool> holdConnect{false};
  std::atomic<bool> proceed{false};
  std::atomic<int> connects{0};
  std::atomic<int> codecs{0};
  std::atomic<bool> ended{false};
  // Connect makes a ThreadedSink wait on the stop signal, then waits itself.
  std::atomic<bool> twoWaits{false};
  std::atomic<bool> sessionWaitSawStop{false};
  std::atomic<int> outputWaitSaw{-2};
  std::atomic<bool> bothWaiting{false};
  std::function<std::unique_ptr<AacCodec>()> codecFactory;
  std::function<std::unique_ptr<CaptureDevice>()> captureFactory;
  std::chrono::milliseconds deliveryWindow{0};
  int firstRejectAt = 0;

  std::mutex sinksLock;
  std::vector<std::shared_ptr<RecordingSink>> sinks;

  std::shared_ptr<RecordingSink> Sink(std::size_t i) {
    std::lock_guard lock(sinksLock);
    return i < sinks.size() ? sinks[i] : nullptr;
  }
  void RequestRestart() { Post(kMsgStart); }
  // Waits until output i has at least n frames.
  bool WaitFrames(std::size_t i, std::size_t n, int timeoutMs = 5000) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < limit) {
      if (auto s = Sink(i)) {
        std::unique_lock lock(s->mutex);
        if (s->cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return s->frames.size() >= n; })) return true;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return false;
  }
  bool WaitEnded(int timeoutMs = 5000) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!ended && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return ended;
  }

 protected:
  int Connect() override {
    ++connects;
    if (twoWaits) {
      auto output = std::make_unique<ThreadedSink>(StopEvent());
      output->StartWaiting();
      while (!output->waiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      bothWaiting = true;
      sessionWaitSawStop = WaitStop(20000);
      // Let the output's wait end by itself before Release sets its interrupt.
      for (int i = 0; i < 2000 && output->sawIndex == -2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      outputWaitSaw = output->sawIndex.load();
      ReleaseOutput(std::move(output));
      return -1;
    }
    if (holdConnect) {
      while (!proceed) {
        if (WaitStop(1000)) return -1;
      }
    }
    auto sink = std::make_shared<RecordingSink>();
    {
      std::lock_guard lock(sinksLock);
      if (sinks.empty()) sink->rejectAt = firstRejectAt;
      sinks.push_back(sink);
    }
    AttachOutput(std::make_unique<ForwardingSink>(sink));
    return 0;
  }
  std::unique_ptr<AacCodec> CreateCodec() override {
    ++codecs;
    return codecFactory ? codecFactory() : std::make_unique<FdkAacCodec>();
  }
  std::unique_ptr<CaptureDevice> CreateCapture() override {
    return captureFactory ? captureFactory() : StreamSession::CreateCapture();
  }
  std::chrono::milliseconds CaptureDeliveryWindow() const override { return deliveryWindow; }
  void OnThreadEnd() override {
    StreamSession::OnThreadEnd();
    ended = true;
  }

 private:
  std::atomic<bool>* destroyed_;
};

std::vector<int> Statuses(const Posts& posts) {
  std::vector<int> out;
  for (const auto& p : posts) {
    if (p.kind == 'S') out.push_back(p.code);
  }
  return out;
}

TEST(StreamSessionTest, ReportsProgressInOrderThenStreamsMeteredFrames) {
  RecordingLink link;
  auto session = MakeSession<TestSession>(link);
  TestSession& s = *session;
  ASSERT_EQ(s.Start(ToneParams()), 0);
  ASSERT_TRUE(s.WaitFrames(0, 10));
  const Posts posts = link.Snapshot();
  EXPECT_EQ(Statuses(posts),
            (std::vector<int>{kStatusInitEncoder, kStatusConnecting, kStatusInitSound, kStatusStreaming}));
  for (const auto& p : posts) {
    if (p.kind == 'S' && p.code == kStatusStreaming) {
      EXPECT_EQ(p.text, "http://127.0.0.1:8000/live");
    }
  }
  EXPECT_TRUE(link.Codes('E').empty());
  // The tone reads -18 dBFS on the meters once its first buffer is in.
  bool sawTone = false;
  for (const auto& p : posts) {
    if (p.kind == 'L' && std::abs(p.levels[0] + 18.0f) < 0.1f && std::abs(p.levels[1] + 18.0f) < 0.1f) sawTone = true;
  }
  EXPECT_TRUE(sawTone);
  // Every chunk handed to the output is one whole ADTS frame.
  auto sink = s.Sink(0);
  {
    std::lock_guard lock(sink->mutex);
    for (const auto& f : sink->frames) {
      ASSERT_GE(f.size(), 7u);
      EXPECT_EQ(f[0], 0xFF);
      EXPECT_EQ(((f[3] & 3u) << 11) | (f[4] << 3) | (f[5] >> 5), f.size());
    }
  }
  EXPECT_TRUE(s.Stop());
  // The stop protocol drops the meters to the floor as its last word, and
  // the output is closed and released.
  const Posts after = link.Snapshot();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back().kind, 'L');
  EXPECT_EQ(after.back().levels, (LevelRecord{-100, -100, -100, -100}));
  EXPECT_EQ(sink->closes, 1);
  EXPECT_EQ(sink->releases, 1);
}

// The output learns which buffers close a delivery group: with none, every
// buffer's frames go at once; with 0.1 s windows of the tone's 2048-frame
// HE-AAC buffers, every second one ends a group.
TEST(StreamSessionTest, OutputIsToldWhereEachDeliveryGroupEnds) {
  const struct {
    int windowMs;
    std::vector<bool> expected;
  } cases[] = {
      {0, {false, false, false, false, false, false}},
      {100, {true, false, true, false, true, false}},
  };
  for (const auto& c : cases) {
    RecordingLink link;
    auto session = MakeSession<TestSession>(link);
    session->deliveryWindow = std::chrono::milliseconds(c.windowMs);
    ASSERT_EQ(session->Start(ToneParams()), 0);
    ASSERT_TRUE(session->WaitFrames(0, c.expected.size() + 2));
    EXPECT_TRUE(session->Stop());
    auto sink = session->Sink(0);
    std::lock_guard lock(sink->mutex);
    ASSERT_GE(sink->moreFollows.size(), c.expected.size());
    EXPECT_EQ(std::vector<bool>(sink->moreFollows.begin(), sink->moreFollows.begin() + c.expected.size()), c.expected)
        << c.windowMs << " ms";
  }
}

TEST(StreamSessionTest, RejectedFrameGivesOneRetryAndAFreshEncoderAndOutput) {
  RecordingLink link;
  auto session = MakeSession<TestSession>(link);
  TestSession& s = *session;
  s.firstRejectAt = 4;
  ASSERT_EQ(s.Start(ToneParams()), 0);
  ASSERT_TRUE(s.WaitFrames(1, 10));
  EXPECT_EQ(link.Codes('R'), (std::vector<int>{kRetryHttp}));
  EXPECT_EQ(s.connects, 2);
  EXPECT_EQ(s.codecs, 2);
  auto first = s.Sink(0);
  {
    std::lock_guard lock(first->mutex);
    EXPECT_EQ(first->writes, 4);  // nothing after the refused frame
    EXPECT_EQ(first->closes, 1);
    EXPECT_EQ(first->releases, 1);
  }
  EXPECT_EQ(Statuses(link.Snapshot()), (std::vector<int>{2, 1, 3, 4, 2, 1, 3, 4}));
  EXPECT_TRUE(link.Codes('E').empty());
  EXPECT_TRUE(s.Stop());
}

TEST(StreamSessionTest, StopWhileConnectWaitsEndsPromptlyAndDeletes) {
  RecordingLink link;
  std::atomic<bool> destroyed{false};
  auto s = MakeSession<TestSession>(link, &destroyed);
  s->holdConnect = true;
  ASSERT_EQ(s->Start(ToneParams()), 0);
  ASSERT_TRUE(link.WaitFor([](const Posts& p) { return Statuses(p) == std::vector<int>{2, 1}; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(s->Stop());
  const auto elapsed = std::chrono::steady_clock::now() - t0;
  // Both bounded waits of the stop protocol were met long before their 5 s.
  EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
  EXPECT_TRUE(s->ended);
  s.reset();
  EXPECT_TRUE(destroyed);
  EXPECT_TRUE(link.Codes('E').empty());
  EXPECT_TRUE(link.Codes('R').empty());
}

// The session thread and an output's own thread both wait on the session's
// stop signal: one Stop ends both waits, and the signal is set exactly once.
TEST(StreamSessionTest, OneStopEndsTheSessionWaitAndTheOutputWait) {
  RecordingLink link;
  auto s = MakeSession<TestSession>(link);
  s->twoWaits = true;
  ASSERT_EQ(s->Start(ToneParams()), 0);
  const auto t0 = std::chrono::steady_clock::now();
  while (!s->bothWaiting && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(s->bothWaiting);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(s->Stop());
  EXPECT_TRUE(s->sessionWaitSawStop);
  EXPECT_EQ(s->outputWaitSaw, 0);  // the session's stop, not the output's own interrupt
  std::uint64_t setCount = 0;
  ASSERT_EQ(::read(s->StopEvent().fd(), &setCount, sizeof setCount), static_cast<ssize_t>(sizeof setCount));
  EXPECT_EQ(setCount, 1u);
}

// Destroying a session without Stop, while its thread is busy, runs the stop
// protocol before any part of the subclass goes (run under ThreadSanitizer).
TEST(StreamSessionTest, DestroyingABusySessionStopsItFirst) {
  for (const bool connecting : {true, false}) {
    SCOPED_TRACE(connecting ? "connecting" : "streaming");
    RecordingLink link;
    std::atomic<bool> destroyed{false};
    auto s = MakeSession<TestSession>(link, &destroyed);
    s->holdConnect = connecting;
    ASSERT_EQ(s->Start(ToneParams()), 0);
    std::shared_ptr<RecordingSink> sink;
    if (connecting) {
      ASSERT_TRUE(link.WaitFor([](const Posts& p) { return Statuses(p) == std::vector<int>{2, 1}; }));
    } else {
      ASSERT_TRUE(s->WaitFrames(0, 3));
      sink = s->Sink(0);
    }
    const auto t0 = std::chrono::steady_clock::now();
    s.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
    EXPECT_TRUE(destroyed);
    if (sink) {
      std::lock_guard lock(sink->mutex);
      EXPECT_EQ(sink->closes, 1);
      EXPECT_EQ(sink->releases, 1);
    }
    const Posts after = link.Snapshot();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back().levels, (LevelRecord{-100, -100, -100, -100}));
  }
}

TEST(StreamSessionTest, TitleSetWhileConnectingReachesTheOutputFirst) {
  RecordingLink link;
  auto session = MakeSession<TestSession>(link);
  TestSession& s = *session;
  s.holdConnect = true;
  ASSERT_EQ(s.Start(ToneParams()), 0);
  ASSERT_TRUE(link.WaitFor([](const Posts& p) { return Statuses(p).size() == 2; }));
  EXPECT_EQ(s.SetTitle("Artist - Song"), 0);
  EXPECT_EQ(s.SetTitle(""), 0);  // an empty title is stored but not announced
  EXPECT_EQ(s.SetTitle("Artist - Song \xC3\xA9"), 0);
  s.proceed = true;
  ASSERT_TRUE(s.WaitFrames(0, 3));
  auto sink = s.Sink(0);
  {
    std::lock_guard lock(sink->mutex);
    ASSERT_FALSE(sink->titles.empty());
    for (const auto& t : sink->titles) EXPECT_EQ(t, "Artist - Song \xC3\xA9");
    EXPECT_EQ(sink->titleAtFrame.front(), 0);  // before any audio
  }
  std::vector<std::string> announced;
  for (const auto& p : link.Snapshot()) {
    if (p.kind == 'T') announced.push_back(p.text);
  }
  EXPECT_EQ(announced, (std::vector<std::string>{"Artist - Song", "Artist - Song \xC3\xA9"}));
  // A title while streaming goes straight out.
  s.SetTitle("Next");
  ASSERT_TRUE(s.WaitFrames(0, 6));
  {
    std::unique_lock lock(sink->mutex);
    EXPECT_TRUE(sink->cv.wait_for(lock, std::chrono::seconds(2), [&] { return sink->titles.back() == "Next"; }));
  }
  EXPECT_TRUE(s.Stop());
}

TEST(StreamSessionTest, BuffersAfterTheStopEventAreIgnored) {
  RecordingLink link;
  auto session = MakeSession<TestSession>(link);
  TestSession& s = *session;
  ASSERT_EQ(s.Start(ToneParams()), 0);
  ASSERT_TRUE(s.WaitFrames(0, 5));
  auto sink = s.Sink(0);
  s.StopEvent().Set();  // as the stop protocol does, before its quit message
  std::size_t atStop;
  {
    std::lock_guard lock(sink->mutex);
    atStop = sink->frames.size();
  }
  const std::size_t levelsAtStop = link.Codes('L').size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // about 13 buffers of tone
  {
    std::lock_guard lock(sink->mutex);
    EXPECT_LE(sink->frames.size(), atStop + 1);  // at most the one being encoded
  }
  EXPECT_LE(link.Codes('L').size(), levelsAtStop + 1);
  EXPECT_TRUE(link.Codes('R').empty());
  EXPECT_TRUE(s.Stop());
}

TEST(StreamSessionTest, MetersOffPostsNoLevelsUntilTheStop) {
  RecordingLink link;
  auto session = MakeSession<TestSession>(link);
  TestSession& s = *session;
  StreamParams p = ToneParams();
  p.metersOn = 0;
  ASSERT_EQ(s.Start(p), 0);
  ASSERT_TRUE(s.WaitFrames(0, 10));
  EXPECT_TRUE(link.Codes('L').empty());
  s.SetMetersOn(true);
  ASSERT_TRUE(link.WaitFor([](const Posts& posts) {
    for (const auto& x : posts) {
      if (x.kind == 'L') return true;
    }
    return false;
  }));
  EXPECT_TRUE(s.Stop());
}

TEST(StreamSessionTest, RestartRequestWhileStreamingIsIgnored) {
  RecordingLink link;
  auto session = MakeSession<TestSession>(link);
  TestSession& s = *session;
  ASSERT_EQ(s.Start(ToneParams()), 0);
  ASSERT_TRUE(s.WaitFrames(0, 3));
  s.RequestRestart();
  ASSERT_TRUE(s.WaitFrames(0, 10));
  EXPECT_EQ(s.connects, 1);
  EXPECT_EQ(Statuses(link.Snapshot()).size(), 4u);
  EXPECT_TRUE(s.Stop());
}

// ---- encoder set-up failures, with a stand-in for the library ------------

struct FakeCodecPlan {
  int failAt = 0;  // 1 open, 2 parameters, 3 transport, 4 config, 5 quality, 6 input size
  int inputBytes = 4096;
};

class FakeCodec : public AacCodec {
 public:
  explicit FakeCodec(FakeCodecPlan plan) : plan_(plan) {}
  int Open(int, int, int) override { return plan_.failAt == 1 ? -1 : 0; }
  int SetParameters(const EncodingParams&) override { return plan_.failAt == 2 ? -1 : 0; }
  int SetTransportType(int) override { return plan_.failAt == 3 ? -1 : 0; }
  int GetSpecificConfig(std::uint8_t* buffer, int, int& bits, int) override {
    buffer[0] = 0x12;
    buffer[1] = 0x10;
    bits = 16;
    return plan_.failAt == 4 ? -1 : 0;
  }
  int SetQuality(int) override { return plan_.failAt == 5 ? -1 : 0; }
  int GetInputSize(int& bytes) override {
    bytes = plan_.inputBytes;
    return plan_.failAt == 6 ? -1 : 0;
  }
  int Encode(const std::uint8_t*, int inputBytes, int& consumed, std::uint8_t* out, int& outBytes) override {
    consumed = inputBytes;
    out[0] = 0xAA;
    outBytes = 1;
    return 0;
  }

 private:
  FakeCodecPlan plan_;
};

TEST(StreamSessionTest, EncoderSetUpFailuresPostTheirCodeAndEndTheThread) {
  struct Case {
    FakeCodecPlan plan;
    int transport;
    int error;  // 0: set-up succeeds and the session goes on to connect
  };
  const Case cases[] = {
      {{1, 4096}, kTransportAdts, kErrEncoderParams},    {{2, 4096}, kTransportAdts, kErrEncoderParams},
      {{3, 4096}, kTransportAdts, kErrEncoderTransport}, {{4, 4096}, kTransportRaw, kErrEncoderTransport},
      {{5, 4096}, kTransportAdts, kErrEncoderQuality},   {{6, 4096}, kTransportAdts, kErrEncoderInputSize},
      {{0, 16385}, kTransportAdts, kErrBufferTooBig},    {{0, 16384}, kTransportAdts, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fail at " << c.plan.failAt << ", input " << c.plan.inputBytes);
    RecordingLink link;
    auto session = MakeSession<TestSession>(link);
    TestSession& s = *session;
    s.codecFactory = [plan = c.plan] { return std::make_unique<FakeCodec>(plan); };
    StreamParams p = ToneParams();
    p.transportType = c.transport;
    ASSERT_EQ(s.Start(p), 0);
    if (c.error != 0) {
      ASSERT_TRUE(s.WaitEnded());
      EXPECT_EQ(link.Codes('E'), (std::vector<int>{c.error}));
      EXPECT_EQ(Statuses(link.Snapshot()), (std::vector<int>{kStatusInitEncoder}));
      EXPECT_EQ(s.connects, 0);
    } else {
      ASSERT_TRUE(s.WaitFrames(0, 2));
      EXPECT_TRUE(link.Codes('E').empty());
    }
    EXPECT_TRUE(s.Stop());
  }
}

TEST(StreamSessionTest, EncoderThatCannotBeCreatedPostsError4) {
  RecordingLink link;
  auto session = MakeSession<TestSession>(link);
  TestSession& s = *session;
  s.codecFactory = []() -> std::unique_ptr<AacCodec> { throw std::bad_alloc(); };
  ASSERT_EQ(s.Start(ToneParams()), 0);
  ASSERT_TRUE(s.WaitEnded());
  EXPECT_EQ(link.Codes('E'), (std::vector<int>{kErrEncoderCreate}));
  EXPECT_TRUE(s.Stop());
}

TEST(StreamSessionTest, UnknownCaptureDevicePostsError10AndEnds) {
  RecordingLink link;
  auto session = MakeSession<TestSession>(link);
  TestSession& s = *session;
  StreamParams p = ToneParams();
  p.deviceName = "vantrel_no_such_pcm";
  ASSERT_EQ(s.Start(p), 0);
  ASSERT_TRUE(s.WaitEnded());
  EXPECT_EQ(link.Codes('E'), (std::vector<int>{kErrSoundOpen}));
  EXPECT_EQ(Statuses(link.Snapshot()), (std::vector<int>{2, 1, 3}));
  auto sink = s.Sink(0);
  ASSERT_TRUE(sink);
  EXPECT_EQ(sink->releases, 1);  // the thread end let go of the output
  EXPECT_TRUE(s.Stop());
}

// A sound device that delivers a few buffers and then disappears.
class VanishingCapture : public CaptureDevice {
 public:
  ~VanishingCapture() override { Close(); }

 protected:
  int OpenDevice(const PcmFormat&, int) override { return 0; }
  int StartDevice() override { return 0; }
  bool FillBuffer(std::uint8_t* data, int bytes) override {
    if (++filled_ > 3) return false;
    std::fill(data, data + bytes, 0);
    return SleepUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(5));
  }
  void CloseDevice() override {}

 private:
  int filled_ = 0;
};

TEST(StreamSessionTest, SoundDeviceLostWhileStreamingPostsError10AndEnds) {
  RecordingLink link;
  auto session = MakeSession<TestSession>(link);
  TestSession& s = *session;
  s.captureFactory = [] { return std::make_unique<VanishingCapture>(); };
  ASSERT_EQ(s.Start(ToneParams()), 0);
  ASSERT_TRUE(s.WaitEnded()) << testing::PrintToString(Statuses(link.Snapshot())) << " errors "
                             << testing::PrintToString(link.Codes('E'));
  EXPECT_EQ(link.Codes('E'), (std::vector<int>{kErrSoundOpen}));
  EXPECT_EQ(Statuses(link.Snapshot()), (std::vector<int>{2, 1, 3, 4}));
  EXPECT_EQ(s.Sink(0)->writes, 3);  // three buffers, one HE-AAC frame each
  EXPECT_TRUE(s.Stop());
}

// ADTS frames of a byte string, or empty when it is not whole frames.
std::vector<std::vector<std::uint8_t>> AdtsFrames(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::vector<std::uint8_t>> frames;
  std::size_t at = 0;
  while (at + 7 <= bytes.size()) {
    const std::uint8_t* p = bytes.data() + at;
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return {};
    const std::size_t length = ((p[3] & 0x03u) << 11) | (p[4] << 3) | (p[5] >> 5);
    if (length < 7 || at + length > bytes.size()) return {};
    frames.emplace_back(p, p + length);
    at += length;
  }
  return at == bytes.size() ? frames : std::vector<std::vector<std::uint8_t>>{};
}

// With a record folder the capture runs while Connect() waits and through a
// reconnection: the recording holds the audio of the wait, then every frame
// the outputs took, in order, and the refused one.
TEST(StreamSessionTest, RecordingCoversTheConnectWaitAndHoldsEveryFrameSent) {
  test::TempDir dir;
  RecordingLink link;
  auto session = MakeSession<TestSession>(link);
  TestSession& s = *session;
  s.holdConnect = true;
  s.firstRejectAt = 30;
  StreamParams params = ToneParams();
  params.recordFolder = (dir.path() / "rec").string();
  params.recordSplitSeconds = 3600;
  ASSERT_EQ(s.Start(params), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  s.proceed = true;
  ASSERT_TRUE(s.WaitFrames(1, 20));
  EXPECT_TRUE(s.Stop());
  EXPECT_EQ(link.Codes('R'), (std::vector<int>{kRetryHttp}));

  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "rec")) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  std::vector<std::uint8_t> all;
  for (const auto& f : files) {
    const auto bytes = test::ReadFile(f);
    EXPECT_FALSE(AdtsFrames(bytes).empty()) << f;
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  const auto recorded = AdtsFrames(all);
  std::vector<std::vector<std::uint8_t>> sent;
  std::uint64_t sentBytes = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    auto sink = s.Sink(i);
    std::lock_guard lock(sink->mutex);
    for (const auto& f : sink->frames) {
      sent.push_back(f);
      sentBytes += f.size();
    }
  }
  EXPECT_EQ(s.BytesSent(), sentBytes);
  // Every frame sent, in order, with only the wait, the refused frame and
  // the reconnection in between.
  std::size_t at = 0;
  std::vector<std::size_t> positions;
  for (const auto& f : sent) {
    while (at < recorded.size() && recorded[at] != f) ++at;
    ASSERT_LT(at, recorded.size()) << "a sent frame is missing from the recording";
    positions.push_back(at++);
  }
  // HE-AAC at 44.1 kHz: about 21.5 frames a second, so 1.5 s of waiting.
  EXPECT_GE(positions.front(), 25u);
  std::size_t extra = 0;
  for (std::size_t i = 1; i < positions.size(); ++i) extra += positions[i] - positions[i - 1] - 1;
  EXPECT_GE(extra, 1u);  // the refused frame
  EXPECT_LE(extra, 5u);
}

}  // namespace
}  // namespace vantrel
