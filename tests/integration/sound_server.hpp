#pragma once

// A private desktop sound server for the end-to-end tests: PipeWire with its
// session manager (WirePlumber, which links streams) and its PulseAudio
// server (pipewire-pulse), all in a folder of the test's own. Nothing outside
// that folder is read or written: runtime folders, HOME and the
// configuration folder are inside it, WirePlumber's hardware monitors and
// portal are switched off (there is no session bus here), and the graph runs
// with a large quantum so a loaded machine does not drop out.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "integration/peers.hpp"

namespace vantrel::testing {

class SoundServer {
 public:
  explicit SoundServer(const fs::path& dir) : dir_(dir) {}
  ~SoundServer() { Stop(); }
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Starts the three processes and waits until the PulseAudio server answers.
  bool Start() {
    fs::create_directories(dir_ / "run");
    ::chmod((dir_ / "run").c_str(), 0700);
    fs::create_directories(dir_ / "home");
    const fs::path config = dir_ / "config";
    fs::create_directories(config / "wireplumber" / "main.lua.d");
    fs::create_directories(config / "wireplumber" / "bluetooth.lua.d");
    fs::create_directories(config / "pipewire" / "pipewire.conf.d");
    // Before WirePlumber's 90-enable-all.lua, after its 50-*-config.lua.
    WriteFileText(config / "wireplumber" / "main.lua.d" / "80-test-fixture.lua",
                  "alsa_monitor.enabled = false\n"
                  "v4l2_monitor.enabled = false\n"
                  "libcamera_monitor.enabled = false\n"
                  "default_access.properties[\"enable-flatpak-portal\"] = false\n");
    WriteFileText(config / "wireplumber" / "bluetooth.lua.d" / "80-test-fixture.lua",
                  "bluez_monitor.enabled = false\n");
    WriteFileText(config / "pipewire" / "pipewire.conf.d" / "10-test-quantum.conf",
                  "context.properties = { default.clock.quantum = 4096 default.clock.min-quantum = 4096 }\n");
    ++starts_;
    const std::string n = std::to_string(starts_);
    if (!pipewire_.Start({"pipewire"}, dir_ / ("pipewire" + n + ".out"), Env())) return false;
    if (!WaitFor(std::chrono::seconds(10), [this] { return fs::exists(dir_ / "run" / "pipewire-0"); })) return false;
    if (!wireplumber_.Start({"wireplumber"}, dir_ / ("wireplumber" + n + ".out"), Env())) return false;
    if (!pulse_.Start({"pipewire-pulse"}, dir_ / ("pipewire-pulse" + n + ".out"), Env())) return false;
    return WaitFor(std::chrono::seconds(10), [this] {
      int rc = -1;
      Pactl({"info"}, &rc);
      return rc == 0;
    });
  }

  // Stops the processes (by their ids), the PulseAudio server first.
  void Stop() {
    pulse_.Stop(SIGTERM, std::chrono::seconds(5));
    wireplumber_.Stop(SIGTERM, std::chrono::seconds(5));
    pipewire_.Stop(SIGTERM, std::chrono::seconds(5));
  }

  // Stops (true) or resumes the graph: the PulseAudio server stays
  // connected but no audio flows while it is stopped, as with a hung server.
  void Freeze(bool frozen) { ::kill(pipewire_.Pid(), frozen ? SIGSTOP : SIGCONT); }

  // The environment a client needs to reach this server.
  std::map<std::string, std::string> ClientEnv() const { return {{"PULSE_SERVER", "unix:" + Socket().string()}}; }
  fs::path Socket() const { return dir_ / "run" / "pulse" / "native"; }

  // Runs pactl against this server; its output.
  std::string Pactl(const std::vector<std::string>& args, int* exitCode = nullptr) const {
    std::vector<std::string> all = {"pactl"};
    all.insert(all.end(), args.begin(), args.end());
    Process p;
    if (!p.Start(all, dir_ / "pactl.out", Env())) return "";
    const int rc = p.Wait(std::chrono::seconds(10));
    if (exitCode != nullptr) *exitCode = rc;
    return p.Output();
  }

  // An output that plays nowhere; its monitor NAME.monitor is a source.
  // Made the default output, waited for (the server sets it asynchronously).
  bool AddNullSink(const std::string& name, const std::string& description) {
    int rc = -1;
    Pactl({"load-module", "module-null-sink", "sink_name=" + name,
           "sink_properties='device.description=\"" + description + "\"'"},
          &rc);
    if (rc != 0) return false;
    Pactl({"set-default-sink", name});
    return WaitFor(std::chrono::seconds(5), [&] { return Trim(Pactl({"get-default-sink"})) == name; });
  }

  // A source fed from a FIFO at `fifo` with 16-bit stereo PCM at `rate`.
  bool AddPipeSource(const std::string& name, const std::string& description, const fs::path& fifo, int rate) {
    int rc = -1;
    Pactl({"load-module", "module-pipe-source", "source_name=" + name, "file=" + fifo.string(), "format=s16le",
           "rate=" + std::to_string(rate), "channels=2",
           "source_properties='device.description=\"" + description + "\"'"},
          &rc);
    return rc == 0 && WaitFor(std::chrono::seconds(5), [&] {
             return Pactl({"list", "short", "sources"}).find(name) != std::string::npos;
           });
  }

  // Plays a sound file into a sink until the returned process is stopped.
  bool Play(Process& player, const fs::path& file, const std::string& sink) const {
    return player.Start({"paplay", "-d", sink, file.string()}, dir_ / "paplay.out", Env());
  }

  std::map<std::string, std::string> Env() const {
    const fs::path run = dir_ / "run";
    return {{"XDG_RUNTIME_DIR", run.string()},
            {"PIPEWIRE_RUNTIME_DIR", run.string()},
            {"PULSE_RUNTIME_PATH", (run / "pulse").string()},
            {"PULSE_SERVER", "unix:" + Socket().string()},
            {"HOME", (dir_ / "home").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_STATE_HOME", (dir_ / "home" / "state").string()}};
  }

 private:
  static std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
  }

  fs::path dir_;
  int starts_ = 0;
  Process pipewire_;
  Process wireplumber_;
  Process pulse_;
};

// A WAV file of a 1 kHz sine at `levelDb` dBFS, stereo, made by FFmpeg.
inline bool MakeToneWav(const fs::path& file, double levelDb, int seconds, int rate, const fs::path& scratch) {
  // FFmpeg's sine source plays at 1/8 of full scale (-18.06 dBFS); the copy
  // to the second channel keeps the level (an upmix would lower it 3 dB).
  const double gain = levelDb + 18.0618;
  int rc = -1;
  RunCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
              "sine=frequency=1000:sample_rate=" + std::to_string(rate) + ":duration=" + std::to_string(seconds), "-af",
              "volume=" + std::to_string(gain) + "dB,pan=stereo|c0=c0|c1=c0", "-c:a", "pcm_s16le", file.string()},
             scratch, std::chrono::seconds(60), &rc);
  return rc == 0;
}

// The peak of each stretch of `blockMs` of the first channel of a decoded
// stream, in dBFS (-200 for digital silence).
inline std::vector<double> BlockPeaks(const fs::path& file, int rate, int blockMs, const fs::path& scratchDir) {
  const fs::path raw = scratchDir / "blocks.raw";
  RunCommand({"ffmpeg", "-v", "error", "-y", "-i", file.string(), "-af", "pan=mono|c0=c0", "-f", "s16le", "-acodec",
              "pcm_s16le", "-ar", std::to_string(rate), raw.string()},
             scratchDir / "blocks.out", std::chrono::seconds(60));
  const std::string bytes = ReadFileText(raw);
  const std::size_t count = bytes.size() / 2;
  const std::size_t block = static_cast<std::size_t>(rate) * static_cast<std::size_t>(blockMs) / 1000;
  std::vector<double> peaks;
  for (std::size_t at = 0; block > 0 && at + block <= count; at += block) {
    int peak = 0;
    for (std::size_t i = at; i < at + block; ++i) {
      int16_t v = 0;
      std::memcpy(&v, bytes.data() + i * 2, 2);
      peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    peaks.push_back(peak > 0 ? 20.0 * std::log10(peak / 32768.0) : -200.0);
  }
  return peaks;
}

}  // namespace vantrel::testing
