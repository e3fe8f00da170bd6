// Event-loop watchdog: how long the main thread's event loop stops turning in
// the paths an operator can trigger (Encode, Stop during a silent connect,
// during a slow host lookup and while streaming, loading settings and the
// Audio page's Apply). A 1 ms timer records the longest gap between two of
// its ticks; the counters report that gap minus the interval ("stall_ms").
//
// For comparison, "BlockingStop" runs the stop protocol on the main thread
// the way a window that waits for its session would.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/encoder_controller.hpp"
#include "app/queued_link.hpp"
#include "app/session_factory.hpp"
#include "core/net_address.hpp"
#include "core/unique_fd.hpp"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

void EnsureApp() {
  static int argc = 1;
  static char name[] = "event_loop_bench";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
}

class QuietPanel : public FrontPanel {
 public:
  void ShowStatusLine(const std::string& text, TextColour) override { last = text; }
  void SetScrolling(bool) override {}
  void ShowTime(const std::string&, TextColour) override {}
  void SetAudioMode(int, int, bool, int, int) override {}
  void SetServer(int, bool) override {}
  void SetStreamAddress(const std::string&) override {}
  void SetMeters(int, int, int, int) override {}
  void ShowMessage(const std::string&) override {}
  void SetEncodingState(bool) override {}
  void SetTrayTip(const std::string&) override {}
  void SetTitleField(const std::string&) override {}
  void RebuildOptionsSheet(bool) override {}
  void HideOptionsSheet() override {}
  std::string last;
};

// Records the longest gap between ticks of a 1 ms timer.
class Watchdog {
 public:
  Watchdog() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      const double gap = std::chrono::duration<double, std::milli>(now - last_).count();
      if (gap > longest_) longest_ = gap;
      last_ = now;
    });
  }
  void Start() {
    longest_ = 0;
    last_ = Clock::now();
    timer_.start(1);
  }
  double Stop() {
    timer_.stop();
    return longest_ > 1.0 ? longest_ - 1.0 : 0.0;
  }

 private:
  QTimer timer_;
  Clock::time_point last_;
  double longest_ = 0;
};

void Spin(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  // Sleeps until the next event (the watchdog ticks every millisecond), so
  // the loop does not compete with the session threads for the processors.
  while (!done() && Clock::now() < end) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
void SpinFor(std::chrono::milliseconds time) {
  Spin([] { return false; }, time);
}

UniqueFd Listener(int backlog, int& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(fd.get(), backlog);
  socklen_t len = sizeof sa;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  port = ntohs(sa.sin_port);
  return fd;
}

// An Icecast2 stand-in: accepts sources, answers "OK" and swallows the stream.
class SinkServer {
 public:
  SinkServer() : listener_(Listener(8, port_)) {
    thread_ = std::thread([this] {
      while (!done_) {
        UniqueFd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!c || done_) continue;
        std::string head;
        char ch;
        while (head.find("\r\n\r\n") == std::string::npos && ::read(c.get(), &ch, 1) == 1) head += ch;
        const char ok[] = "HTTP/1.0 200 OK\r\n\r\n";
        [[maybe_unused]] auto n = ::write(c.get(), ok, sizeof ok - 1);
        char buffer[4096];
        while (!done_ && ::read(c.get(), buffer, sizeof buffer) > 0) {
        }
      }
    });
  }
  ~SinkServer() {
    done_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  int port_ = 0;
  UniqueFd listener_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct AppFirst {
  AppFirst() { EnsureApp(); }
};

struct Rig {
  Rig() {
    controller = std::make_unique<EncoderController>(panel, nullptr, MakeSessionFactory(), link);
    link.SetController(controller.get());
    auto& s = controller->Settings();
    s.streamMethod = static_cast<int>(StreamMethod::kIcecast2);
    s.filename = u"live";
    s.captureDevice = "tone";
  }
  ~Rig() {
    controller->Shutdown();
    link.SetController(nullptr);
  }
  AppFirst app;  // the link's notifier needs the application first
  QuietPanel panel;
  QueuedMainWindowLink link;
  std::unique_ptr<EncoderController> controller;
  Watchdog watchdog;
};

enum class Hang { kSilentConnect, kSlowLookup, kStreaming };

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void RunStopScenario(benchmark::State& state, Hang hang, bool blockingStop) {
  double worst = 0;
  double encodeCall = 0;  // longest time inside the Encode command
  double stopCall = 0;    // longest time inside the Stop command
  for (auto _ : state) {
    Rig rig;
    int silentPort = 0;
    UniqueFd silent;
    std::vector<UniqueFd> fillers;
    std::unique_ptr<SinkServer> sink;
    auto& s = rig.controller->Settings();
    switch (hang) {
      case Hang::kSilentConnect: {
        silent = Listener(0, silentPort);
        for (int i = 0; i < 3; ++i) {
          NetAddress a;
          std::string error;
          ResolveHost("127.0.0.1", static_cast<std::uint16_t>(silentPort), a, error);
          UniqueFd c = CreateStreamSocket(a.family);
          StartConnect(c.get(), a);
          fillers.push_back(std::move(c));
        }
        s.url = u"http://127.0.0.1";
        s.port = silentPort;
        break;
      }
      case Hang::kSlowLookup:
        SetHostLookupForTests([](const std::string&, NetAddress&, std::string& reason) {
          std::this_thread::sleep_for(std::chrono::seconds(3));
          reason = "slow";
          return false;
        });
        s.url = u"http://slow.example.invalid";
        s.port = 8000;
        break;
      case Hang::kStreaming:
        sink = std::make_unique<SinkServer>();
        s.url = u"http://127.0.0.1";
        s.port = sink->port();
        break;
    }
    rig.watchdog.Start();
    const auto encodeStart = Clock::now();
    rig.controller->Encode();
    encodeCall = std::max(encodeCall, MsSince(encodeStart));
    if (hang == Hang::kStreaming) {
      Spin([&] { return rig.panel.last == s.title; }, std::chrono::seconds(10));
    }
    SpinFor(std::chrono::milliseconds(300));
    const auto stopStart = Clock::now();
    rig.controller->Stop();
    if (blockingStop) {
      // What a waiting window does: the whole stop protocol on this thread.
      while (rig.controller->IsStopping()) rig.controller->OnSessionEnded();
    }
    stopCall = std::max(stopCall, MsSince(stopStart));
    Spin([&] { return !rig.controller->IsEncoding(); }, std::chrono::seconds(15));
    SpinFor(std::chrono::milliseconds(50));
    worst = std::max(worst, rig.watchdog.Stop());
    SetHostLookupForTests({});
  }
  state.counters["stall_ms"] = worst;
  state.counters["encode_call_ms"] = encodeCall;
  state.counters["stop_call_ms"] = stopCall;
}

void BM_StopDuringSilentConnect(benchmark::State& state) { RunStopScenario(state, Hang::kSilentConnect, false); }
void BM_StopDuringSlowLookup(benchmark::State& state) { RunStopScenario(state, Hang::kSlowLookup, false); }
void BM_StopWhileStreaming(benchmark::State& state) { RunStopScenario(state, Hang::kStreaming, false); }
void BM_BlockingStopWhileStreaming(benchmark::State& state) { RunStopScenario(state, Hang::kStreaming, true); }

// Loading settings and the Audio page's Apply: the device list comes from the
// cache; a fresh one is gathered meanwhile.
void BM_LoadAndApply(benchmark::State& state) {
  Rig rig;
  double worst = 0;
  for (auto _ : state) {
    rig.watchdog.Start();
    for (int i = 0; i < 20; ++i) {
      rig.controller->AdoptSettings(rig.controller->Settings());
      rig.controller->OnOptionsApplied(0);
      SpinFor(std::chrono::milliseconds(5));
    }
    worst = std::max(worst, rig.watchdog.Stop());
  }
  state.counters["stall_ms"] = worst;
}

// The noise floor: nothing but the watchdog on a machine as busy as it is.
void BM_Idle(benchmark::State& state) {
  Rig rig;
  double worst = 0;
  for (auto _ : state) {
    rig.watchdog.Start();
    SpinFor(std::chrono::milliseconds(400));
    worst = std::max(worst, rig.watchdog.Stop());
  }
  state.counters["stall_ms"] = worst;
}

BENCHMARK(BM_Idle)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopDuringSilentConnect)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopDuringSlowLookup)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopWhileStreaming)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockingStopWhileStreaming)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadAndApply)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
