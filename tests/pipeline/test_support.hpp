/*
 * Shared helpers for pipeline tests: scratch directories and whole-file I/O, child processes run
 * with a time limit, a generated 1 kHz tone and its analysis, a small WAV reader, and two
 * recorders that stand in for the output sink and the main-window link. A test can feed TonePcm
 * data through the pipeline, read the result back with ReadWav, and measure it with AnalyseTone.
 * RecordingSink and RecordingLink guard their records with a mutex and signal a condition variable
 * as records arrive, so a test thread can wait on them while the pipeline runs on other threads.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "core/main_window_link.hpp"
#include "core/output_sink.hpp"

// Declared here so posix_spawnp can hand the test's own environment to each child.
extern char** environ;

namespace vantrel::test {

// A temporary directory removed with the object.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place and creates a unique directory that only the
    // owner can use; the test aborts because nothing can run without it.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-pipeline-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Both overloads truncate and write the bytes unchanged in binary mode; a failure to open is not
// reported.
inline void WriteFile(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void WriteFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}
// Reads the whole file; a missing file yields an empty vector.
inline std::vector<std::uint8_t> ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A child process with a bounded life.
class Child {
 public:
  // The argv pointers point into args and only have to live until the spawn returns. Stdin reads
  // /dev/null, stderr goes to stderrFile (created or truncated, mode 0600) and stdout is
  // inherited. posix_spawnp searches PATH for argv[0]; if the spawn fails, pid_ stays -1 and Wait
  // returns -1 at once.
  explicit Child(const std::vector<std::string>& args, const std::filesystem::path& stderrFile = "/dev/null") {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  // Kills and reaps a child that was never waited for, so no process or zombie outlives the
  // object.
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Exit status, or -1 when it had to be killed after timeoutMs.
  int Wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    // Polls every 20 ms with WNOHANG. A child ended by a signal also gives -1, so -1 does not tell
    // a timeout from a crash.
    while (std::chrono::steady_clock::now() < limit) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Deadline passed: kill and reap the child so the destructor has nothing left to do.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
  }
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

inline int Run(const std::vector<std::string>& args, int timeoutMs = 30000,
               const std::filesystem::path& stderrFile = "/dev/null") {
  Child c(args, stderrFile);
  return c.Wait(timeoutMs);
}

// Interleaved 16-bit samples of a 1 kHz sine at -18 dBFS, the same tone the
// built-in test device produces.
inline std::vector<std::uint8_t> TonePcm(int rate, int channels, int frames, std::int64_t firstFrame = 0) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(frames) * channels * 2);
  // 10^(-18/20) is about 0.126, so the amplitude is about 4125 counts.
  const double amplitude = 32768.0 * std::pow(10.0, -18.0 / 20.0);
  auto* p = out.data();
  for (int i = 0; i < frames; ++i) {
    // Wrapping the index by rate removes whole seconds, which at 1000 Hz are whole cycles, so the
    // phase is unchanged and t stays in [0, 1). Passing firstFrame lets consecutive chunks join
    // without a jump.
    const double t = static_cast<double>((firstFrame + i) % rate) / rate;
    const auto v = static_cast<std::int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * 1000.0 * t)));
    for (int c = 0; c < channels; ++c) {
      // The same sample goes into every channel, in host byte order.
      std::memcpy(p, &v, 2);
      p += 2;
    }
  }
  return out;
}

// What a decoded tone looks like on one channel.
struct ToneAnalysis {
  double frequencyHz = 0;  // from zero crossings
  double peakDb = -200;    // peak magnitude, dBFS
  double toneShare = 0;    // energy at 1 kHz over total energy (Goertzel)
};

inline ToneAnalysis AnalyseTone(const std::vector<std::int16_t>& samples, int rate, int channels, int channel,
                                double skipSeconds) {
  ToneAnalysis a;
  // channel is 0-based and must be below channels; a trailing partial frame is ignored.
  const std::size_t frames = samples.size() / channels;
  const auto first = static_cast<std::size_t>(skipSeconds * rate);
  // With 100 frames or fewer left after the skip, the defaults come back: 0 Hz, -200 dB, share 0.
  if (frames <= first + 100) return a;
  std::vector<double> x;
  for (std::size_t i = first; i < frames; ++i) x.push_back(samples[i * channels + channel] / 32768.0);
  int crossings = 0;
  double peak = 0, energy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    peak = std::max(peak, std::fabs(x[i]));
    energy += x[i] * x[i];
    if (i > 0 && ((x[i - 1] < 0) != (x[i] < 0))) ++crossings;
  }
  const double seconds = static_cast<double>(x.size()) / rate;
  // Each cycle crosses zero twice. For example, 0.5 s of a 1 kHz tone gives about 1000 crossings,
  // and 1000 / 2 / 0.5 = 1000 Hz.
  a.frequencyHz = crossings / 2.0 / seconds;
  // The TonePcm peak of about 0.126 gives about -18 dB here.
  a.peakDb = peak > 0 ? 20 * std::log10(peak) : -200;
  // Goertzel recurrence tuned to 1000 Hz over the whole window; the frequency does not need to
  // fall exactly on a DFT bin.
  const double w = 2 * std::numbers::pi * 1000.0 / rate;
  double s1 = 0, s2 = 0;
  for (double v : x) {
    const double s0 = v + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // Squared magnitude of the 1 kHz component, taken from the last two recurrence states.
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  // A pure sine of N samples puts N/2 * energy into its Goertzel bin.
  a.toneShare = energy > 0 ? power / (energy * static_cast<double>(x.size()) / 2.0) : 0;
  return a;
}

// Reads a canonical WAV written by ffmpeg: rate, channels and 16-bit data.
struct Wav {
  int rate = 0;
  int channels = 0;
  std::vector<std::int16_t> samples;
};
// Only "RIFF" in the 12-byte header is checked. Chunks are then walked from offset 12, with values
// read in host byte order.
inline bool ReadWav(const std::filesystem::path& p, Wav& wav) {
  const auto bytes = ReadFile(p);
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return false;
  std::size_t pos = 12;
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, &bytes[at], 4);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, &bytes[at], 2);
    return v;
  };
  while (pos + 8 <= bytes.size()) {
    const std::uint32_t size = u32(pos + 4);
    if (std::memcmp(&bytes[pos], "fmt ", 4) == 0) {
      // Channels sit 2 bytes into the fmt payload and the rate 4 bytes in, after the 8-byte chunk
      // header.
      wav.channels = u16(pos + 10);
      wav.rate = static_cast<int>(u32(pos + 12));
    } else if (std::memcmp(&bytes[pos], "data", 4) == 0) {
      // The declared data size is clamped to the bytes actually present, and an odd trailing byte
      // is dropped.
      const std::size_t n = std::min<std::size_t>(size, bytes.size() - pos - 8) / 2;
      wav.samples.resize(n);
      std::memcpy(wav.samples.data(), &bytes[pos + 8], n * 2);
      // Succeeds only if a usable fmt chunk came before the data chunk.
      return wav.rate > 0 && wav.channels > 0;
    }
    // Chunks are padded to an even size, so an odd size skips one extra byte.
    pos += 8 + size + (size & 1);
  }
  return false;
}

// An output that records what it gets and can refuse chosen frames.
class RecordingSink : public OutputSink {
 public:
  void Close() override {
    std::lock_guard lock(mutex);
    ++closes;
  }
  // writes counts every call, including refused ones, and a refused frame is not stored. With
  // rejectAt = 3, the third call fails, frames holds two entries, and the fourth call is stored as
  // the third frame.
  IoResult WriteFrame(const std::uint8_t* data, int length) override {
    std::lock_guard lock(mutex);
    ++writes;
    if (rejectAt > 0 && writes == rejectAt) return IoResult::Failed();
    frames.emplace_back(data, data + length);
    cv.notify_all();
    return IoResult::Done(length);
  }
  void SetMoreFollows(bool more) override {
    std::lock_guard lock(mutex);
    moreFollows.push_back(more);
  }
  void SendTitle(const std::string& text) override {
    std::lock_guard lock(mutex);
    titles.push_back(text);
    // Records how many frames had been stored when this title arrived.
    titleAtFrame.push_back(static_cast<int>(frames.size()));
    cv.notify_all();
  }
  // onRelease runs while mutex is held, so it must not lock mutex itself.
  void Release() override {
    std::lock_guard lock(mutex);
    ++releases;
    if (onRelease) onRelease();
  }

  // Tests that read these fields while the pipeline runs should hold mutex; cv is signalled on
  // each stored frame and each title.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::string> titles;
  std::vector<int> titleAtFrame;
  std::vector<bool> moreFollows;  // one per capture buffer, before its frames
  int writes = 0;
  int rejectAt = 0;  // 1-based write number to refuse; 0 = never
  int closes = 0;
  int releases = 0;
  std::function<void()> onRelease;
};

// Records every post to the main window, in order.
class RecordingLink : public MainWindowLink {
 public:
  // One record per call; code and text are used only by the kinds that carry them.
  struct Post {
    char kind;  // 'L' levels, 'R' retry, 'E' error, 'S' status, 'T' title
    int code = 0;
    std::string text;
    LevelRecord levels{};
  };
  void PostLevels(const LevelRecord& levels) override { Add({'L', 0, {}, levels}); }
  void PostRetry(int kind) override { Add({'R', kind, {}, {}}); }
  void PostError(int code) override { Add({'E', code, {}, {}}); }
  // param is stored as a float in the first member of levels.
  void PostStatus(int code, long param, const std::string& text) override {
    Add({'S', code, text, {static_cast<float>(param), 0, 0, 0}});
  }
  void PostTitle(const std::string& title) override { Add({'T', 0, title, {}}); }

  // Returns a copy, so callers can read it without holding the lock.
  std::vector<Post> Snapshot() {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  std::vector<int> Codes(char kind) {
    std::vector<int> out;
    for (const auto& p : Snapshot()) {
      if (p.kind == kind) out.push_back(p.code);
    }
    return out;
  }
  // Waits up to timeoutMs for pred over the posts so far.
  bool WaitFor(const std::function<bool(const std::vector<Post>&)>& pred, int timeoutMs = 5000) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(posts_); });
  }

 private:
  // Notifies after releasing the lock, so a woken waiter does not block on it at once.
  void Add(Post p) {
    {
      std::lock_guard lock(mutex_);
      posts_.push_back(std::move(p));
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Post> posts_;
};

}  // namespace vantrel::test
