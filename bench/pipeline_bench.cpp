// CPU cost of the session's per-buffer path (metering, encoding, handing
// each chunk to an output) per second of audio, next to the fdk-aac library
// encoding the same PCM on its own with the same settings.
#include <benchmark/benchmark.h>
#include <fdk-aac/aacenc_lib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

#include "core/main_window_link.hpp"
#include "core/output_sink.hpp"
#include "pipeline/encoder_adapter.hpp"
#include "pipeline/level_meter.hpp"

namespace {

using namespace vantrel;

struct Setup {
  int codec;
  int channelMode;
  int bitrate;
};
constexpr int kRate = 44100;
const Setup kSetups[] = {
    {kCodecAacLc, kChannelStereo, 128000},
    {kCodecHeAac, kChannelStereo, 64000},
    {kCodecHeAac, kChannelParametricStereo, 32000},
};

// One second of stereo programme-like input: a tone with noise, so the
// encoder has real work to do.
const std::vector<std::uint8_t>& OneSecond() {
  static const std::vector<std::uint8_t> pcm = [] {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kRate) * 4);
    std::mt19937 rng(1);
    std::normal_distribution<double> noise(0.0, 1500.0);
    for (int i = 0; i < kRate; ++i) {
      const double t = static_cast<double>(i) / kRate;
      for (int c = 0; c < 2; ++c) {
        const double v = 4000 * std::sin(2 * std::numbers::pi * (1000.0 + 300 * c) * t) + noise(rng);
        const auto s = static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
        std::memcpy(&out[(static_cast<std::size_t>(i) * 2 + c) * 2], &s, 2);
      }
    }
    return out;
  }();
  return pcm;
}

// One second of the built-in test tone as the program streams it: 1 kHz at
// -18 dBFS, the same on both channels.
const std::vector<std::uint8_t>& OneSecondTone() {
  static const std::vector<std::uint8_t> pcm = [] {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(kRate) * 4);
    const double amplitude = 32768.0 * std::pow(10.0, -18.0 / 20.0);
    for (int i = 0; i < kRate; ++i) {
      const double t = static_cast<double>(i) / kRate;
      const auto s = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * 1000.0 * t)));
      for (int c = 0; c < 2; ++c) std::memcpy(&out[(static_cast<std::size_t>(i) * 2 + c) * 2], &s, 2);
    }
    return out;
  }();
  return pcm;
}

class NullSink : public OutputSink {
 public:
  void Close() override {}
  IoResult WriteFrame(const std::uint8_t*, int length) override {
    bytes += length;
    return IoResult::Done(length);
  }
  void SendTitle(const std::string&) override {}
  void Release() override {}
  long bytes = 0;
};

class NullLink : public MainWindowLink {
 public:
  void PostLevels(const LevelRecord& l) override { benchmark::DoNotOptimize(l); }
  void PostRetry(int) override {}
  void PostError(int) override {}
  void PostStatus(int, long, const std::string&) override {}
  void PostTitle(const std::string&) override {}
};

// The session's per-buffer path, as the session thread runs it.
void BM_PerBufferPath(benchmark::State& state, int setup) {
  const Setup s = kSetups[setup];
  NullSink sink;
  NullLink link;
  std::mutex levelLock;
  LevelRecord levelValues{};
  LevelMeter meter;
  EncoderAdapter enc(kRate, 2, 16, &sink);
  int inputBytes = 0;
  if (!enc.SetParameters({kRate, s.channelMode, s.codec, s.bitrate, 0}) || !enc.SetTransportType(kTransportAdts) ||
      !enc.SetQuality(2) || !enc.GetInputSize(inputBytes)) {
    state.SkipWithError("encoder set-up failed");
    return;
  }
  const auto& pcm = OneSecond();
  const std::size_t blocks = pcm.size() / static_cast<std::size_t>(inputBytes);
  for (auto _ : state) {
    for (std::size_t b = 0; b < blocks; ++b) {
      const std::uint8_t* data = pcm.data() + b * static_cast<std::size_t>(inputBytes);
      const LevelRecord r = meter.Measure(data, static_cast<std::size_t>(inputBytes), 2);
      {
        std::lock_guard lock(levelLock);
        levelValues = r;
        link.PostLevels(levelValues);
      }
      if (!enc.Encode(data, inputBytes)) state.SkipWithError("encode failed");
    }
  }
  state.SetLabel("per second of audio");
  state.counters["kbps_out"] =
      benchmark::Counter(static_cast<double>(sink.bytes) * 8 / 1000, benchmark::Counter::kAvgIterations);
}

// The library alone, configured the same way (afterburner on, constant
// bitrate, ADTS), fed the same blocks.
void FdkAlone(benchmark::State& state, int setup, const std::vector<std::uint8_t>& pcm, bool paced = false,
              int group = 1) {
  const Setup s = kSetups[setup];
  HANDLE_AACENCODER h = nullptr;
  aacEncOpen(&h, 0, 2);
  const UINT aot = s.codec == kCodecAacLc ? AOT_AAC_LC : (s.channelMode == kChannelParametricStereo ? AOT_PS : AOT_SBR);
  aacEncoder_SetParam(h, AACENC_AOT, aot);
  aacEncoder_SetParam(h, AACENC_SAMPLERATE, kRate);
  aacEncoder_SetParam(h, AACENC_CHANNELMODE, MODE_2);
  aacEncoder_SetParam(h, AACENC_CHANNELORDER, 1);
  aacEncoder_SetParam(h, AACENC_BITRATEMODE, 0);
  aacEncoder_SetParam(h, AACENC_BITRATE, static_cast<UINT>(s.bitrate));
  aacEncoder_SetParam(h, AACENC_TRANSMUX, TT_MP4_ADTS);
  aacEncoder_SetParam(h, AACENC_AFTERBURNER, 1);
  AACENC_InfoStruct info{};
  if (aacEncEncode(h, nullptr, nullptr, nullptr, nullptr) != AACENC_OK || aacEncInfo(h, &info) != AACENC_OK) {
    state.SkipWithError("library set-up failed");
    aacEncClose(&h);
    return;
  }
  const int inputBytes = static_cast<int>(info.frameLength * info.inputChannels * 2);
  const std::size_t blocks = pcm.size() / static_cast<std::size_t>(inputBytes);
  std::vector<std::uint8_t> out(8192);
  long bytes = 0;
  auto due = std::chrono::steady_clock::now();
  const auto frameTime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(info.frameLength) / kRate));
  for (auto _ : state) {
    for (std::size_t b = 0; b < blocks; ++b) {
      void* in = const_cast<std::uint8_t*>(pcm.data() + b * static_cast<std::size_t>(inputBytes));
      void* o = out.data();
      INT inId = IN_AUDIO_DATA, inSize = inputBytes, inEl = 2;
      INT outId = OUT_BITSTREAM_DATA, outSize = 8192, outEl = 1;
      AACENC_BufDesc inDesc{1, &in, &inId, &inSize, &inEl};
      AACENC_BufDesc outDesc{1, &o, &outId, &outSize, &outEl};
      AACENC_InArgs inArgs{};
      inArgs.numInSamples = inputBytes / 2;
      AACENC_OutArgs outArgs{};
      if (aacEncEncode(h, &inDesc, &outDesc, &inArgs, &outArgs) != AACENC_OK) state.SkipWithError("encode failed");
      bytes += outArgs.numOutBytes;
      benchmark::DoNotOptimize(out.data());
      if (paced) {
        due += frameTime;
        if ((b + 1) % static_cast<std::size_t>(group) == 0) std::this_thread::sleep_until(due);
      }
    }
  }
  aacEncClose(&h);
  state.SetLabel("per second of audio");
  state.counters["kbps_out"] =
      benchmark::Counter(static_cast<double>(bytes) * 8 / 1000, benchmark::Counter::kAvgIterations);
}

void BM_FdkAlone(benchmark::State& state, int setup) { FdkAlone(state, setup, OneSecond()); }
// The same on the test tone, the reference for bench/compare_peers.
void BM_FdkAloneTone(benchmark::State& state, int setup) { FdkAlone(state, setup, OneSecondTone()); }
// The same, one frame per frame time as in a live stream: between two calls
// the machine runs other things, so the encoder starts each call with colder
// caches than in the loop above. CPU time, not wall time, is the figure.
void BM_FdkAloneTonePaced(benchmark::State& state, int setup) { FdkAlone(state, setup, OneSecondTone(), true); }
// Paced, but woken once per group of frames that are then encoded back to
// back, as the program's capture hands them over for a stream over TCP
// (groups of about 0.1 s: 4 frames of AAC-LC, 2 of HE-AAC at 44.1 kHz).
void BM_FdkAloneToneGrouped(benchmark::State& state, int setup, int group) {
  FdkAlone(state, setup, OneSecondTone(), true, group);
}

// The metering part of the path alone, per second of stereo audio in
// 1024-frame buffers.
void BM_MeteringOnly(benchmark::State& state) {
  LevelMeter meter;
  const auto& pcm = OneSecond();
  constexpr std::size_t kBlock = 4096;
  for (auto _ : state) {
    for (std::size_t at = 0; at + kBlock <= pcm.size(); at += kBlock) {
      benchmark::DoNotOptimize(meter.Measure(pcm.data() + at, kBlock, 2));
    }
  }
  state.SetLabel("per second of audio");
}
BENCHMARK(BM_MeteringOnly)->Unit(benchmark::kMicrosecond);

#define PIPELINE_BENCH(fn)                                                                   \
  BENCHMARK_CAPTURE(fn, aac_lc_128k_stereo, 0)->Unit(benchmark::kMillisecond)->MinTime(3.0); \
  BENCHMARK_CAPTURE(fn, he_aac_64k_stereo, 1)->Unit(benchmark::kMillisecond)->MinTime(3.0);  \
  BENCHMARK_CAPTURE(fn, he_aac_v2_32k, 2)->Unit(benchmark::kMillisecond)->MinTime(3.0)

PIPELINE_BENCH(BM_PerBufferPath);
PIPELINE_BENCH(BM_FdkAlone);
PIPELINE_BENCH(BM_FdkAloneTone);
BENCHMARK_CAPTURE(BM_FdkAloneTonePaced, aac_lc_128k_stereo, 0)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FdkAloneTonePaced, he_aac_64k_stereo, 1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FdkAloneTonePaced, he_aac_v2_32k, 2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FdkAloneToneGrouped, aac_lc_128k_stereo, 0, 4)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FdkAloneToneGrouped, he_aac_64k_stereo, 1, 2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_FdkAloneToneGrouped, he_aac_v2_32k, 2, 2)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
