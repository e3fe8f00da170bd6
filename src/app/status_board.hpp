#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <set>
#include <string>

namespace vantrel {

// What the status endpoint tells about the run: written by the main thread
// (the controller's notices, the players of method 1), read by the status
// server's threads, each side under the one lock. The texts come out as
// JSON (GET /status) and in the Prometheus text format (GET /metrics).
class StatusBoard {
 public:
  enum class State { kIdle, kConnecting, kStreaming, kRetrying };

  void Started(int method, const std::string& destination);
  void Streaming(std::time_t since);
  void Retrying();
  void RetryReason(const std::string& reason);
  void Idle();
  void Title(const std::string& title);
  void Levels(float leftDb, float rightDb);
  void Silence(bool silent);
  void RecordingFile(const std::string& path);
  void RecordingFailed(const std::string& why);
  void BytesSent(std::uint64_t bytes);
  // A player of the internal server started (true) or stopped, paused,
  // left or was dropped (false).
  void Player(const std::string& peer, bool playing);

  std::string StatusJson() const;
  std::string MetricsText() const;

  static const char* StateName(State state);

 private:
  mutable std::mutex lock_;
  State state_ = State::kIdle;
  int method_ = -1;
  std::string destination_;
  std::time_t since_ = 0;
  std::uint64_t bytesSent_ = 0;    // this session
  std::uint64_t bytesBefore_ = 0;  // earlier sessions of the process
  std::uint64_t reconnects_ = 0;
  std::string lastRetryReason_;
  std::string title_;
  float levelDb_[2] = {-100, -100};
  bool silent_ = false;
  std::string recordingFile_;
  std::string recordingError_;
  std::set<std::string> players_;
};

}  // namespace vantrel
