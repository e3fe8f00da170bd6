// How late sound-server capture hands audio over: a click is played into an
// output of the sound server named in PULSE_SERVER (bench/
// measure_sound_server_stream.sh starts a private one) while the program's
// own capture records that output's monitor. For each click the time from
// the moment the server says it plays it to the moment the capture buffer
// holding it is handed to the session, less the time the buffer needs to
// fill after the click anyway (which ALSA capture has too), is the latency
// the sound server and its record stream add.
//
// Usage: sound_server_latency_bench SINK [CLICKS]
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "core/message_queue.hpp"
#include "core/result_codes.hpp"
#include "pipeline/capture_devices.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 44100;
constexpr int kFrames = 1024;  // one capture buffer: AAC-LC's encoder call
constexpr int kClickFrames = 441;

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrel;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SINK [CLICKS]\n", argv[0]);
    return 2;
  }
  const std::string sink = argv[1];
  const int clicks = argc > 2 ? std::atoi(argv[2]) : 20;

  MessageQueue queue;
  auto capture = CreateCaptureDevice("pulse:" + sink + ".monitor");
  const PcmFormat format{1, 2, kRate, kRate * 4, 4, 16, 0};
  if (capture->Open(format, kFrames * 4, queue) != 0 || capture->Start() != 0) {
    std::fprintf(stderr, "capture did not start\n");
    return 1;
  }

  const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
  pa_buffer_attr attr;
  std::memset(&attr, 0xFF, sizeof attr);
  attr.tlength = static_cast<std::uint32_t>(kRate / 50 * 4);  // 20 ms ahead
  int error = 0;
  pa_simple* player =
      pa_simple_new(nullptr, "latency probe", PA_STREAM_PLAYBACK, sink.c_str(), "click", &spec, nullptr, &attr, &error);
  if (player == nullptr) {
    std::fprintf(stderr, "playback: %s\n", pa_strerror(error));
    return 1;
  }

  // The player: silence, and a click every 400 ms; each click's time of
  // play as the server predicts it when it is written.
  std::atomic<bool> done{false};
  std::atomic<std::int64_t> clickAt{0};  // steady clock, ns; 0 while none is pending
  std::thread playing([&] {
    std::vector<std::int16_t> silence(kRate / 100 * 2, 0);
    std::vector<std::int16_t> click(kClickFrames * 2, 24000);
    int tick = 0;
    while (!done) {
      if (++tick % 40 == 0 && clickAt.load() == 0) {
        int e = 0;
        const pa_usec_t ahead = pa_simple_get_latency(player, &e);
        const auto at = Clock::now() + std::chrono::microseconds(ahead);
        clickAt = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
        pa_simple_write(player, click.data(), click.size() * 2, &e);
      } else {
        int e = 0;
        pa_simple_write(player, silence.data(), silence.size() * 2, &e);
      }
    }
  });

  std::vector<double> added;
  const auto end = Clock::now() + std::chrono::seconds(clicks + 20);
  while (static_cast<int>(added.size()) < clicks && Clock::now() < end) {
    Message m;
    bool quit = false;
    if (!queue.GetFor(m, 200, quit) || m.id != kMsgWaveData) continue;
    const auto arrived = Clock::now();
    const auto data = capture->Data(static_cast<int>(m.wParam));
    const std::int64_t pending = clickAt.load();
    int found = -1;
    for (int f = 0; f < kFrames && pending != 0; ++f) {
      std::int16_t v = 0;
      std::memcpy(&v, data.data() + static_cast<std::size_t>(f) * 4, 2);
      if (v > 12000) {
        found = f;
        break;
      }
    }
    capture->Requeue(static_cast<int>(m.wParam));
    if (found < 0) continue;
    const double played = static_cast<double>(pending) / 1e9;
    const double handed = std::chrono::duration<double>(arrived.time_since_epoch()).count();
    const double fill = static_cast<double>(kFrames - found) / kRate;
    added.push_back((handed - played - fill) * 1000.0);
    clickAt = 0;
  }
  done = true;
  playing.join();
  pa_simple_free(player);
  capture->Close();
  if (added.empty()) {
    std::fprintf(stderr, "no click came back\n");
    return 1;
  }
  std::sort(added.begin(), added.end());
  std::printf("clicks heard:    %zu\n", added.size());
  std::printf("added latency:   median %.1f ms, min %.1f ms, max %.1f ms\n", added[added.size() / 2], added.front(),
              added.back());
  return 0;
}
