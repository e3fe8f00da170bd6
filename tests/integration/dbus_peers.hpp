#pragma once

// A private D-Bus session bus and fake MPRIS media players on it, for the
// media-player title source. Needs dbus-daemon and python3-gi.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "integration/peers.hpp"

namespace vantrel::testing {

inline fs::path SourceDir() {
  const char* dir = std::getenv("VANTREL_SOURCE_DIR");
  return fs::path(dir != nullptr ? dir : ".");
}

// `dbus-daemon --session` of our own; Address() is what clients connect to.
class PrivateBus {
 public:
  explicit PrivateBus(const fs::path& dir) : dir_(dir) {}
  ~PrivateBus() { process_.Stop(SIGTERM, std::chrono::seconds(5)); }

  bool Start() {
    fs::create_directories(dir_);
    if (!process_.Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, dir_ / "bus.out")) return false;
    return WaitFor(std::chrono::seconds(10), [this] {
      const std::string out = process_.Output();
      const auto end = out.find('\n');
      if (end == std::string::npos || out.compare(0, 5, "unix:") != 0) return false;
      address_ = out.substr(0, end);
      return true;
    });
  }
  const std::string& Address() const { return address_; }

 private:
  fs::path dir_;
  Process process_;
  std::string address_;
};

// One fake player: org.mpris.MediaPlayer2.<name>, answering from a JSON
// state file that Set() rewrites.
class FakeMprisPlayer {
 public:
  FakeMprisPlayer(const fs::path& dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  ~FakeMprisPlayer() { Stop(); }

  bool Start(const std::string& busAddress, const std::string& stateJson) {
    Set(stateJson);
    if (!process_.Start({"/usr/bin/python3", (SourceDir() / "tests" / "tools" / "fake_mpris_player.py").string(),
                         busAddress, name_, StateFile().string()},
                        dir_ / (name_ + ".out")))
      return false;
    return WaitFor(std::chrono::seconds(10), [this] { return process_.Output().find("ready") != std::string::npos; });
  }
  void Set(const std::string& stateJson) {
    const fs::path temp = dir_ / (name_ + ".json.new");
    WriteFileText(temp, stateJson);
    fs::rename(temp, StateFile());
  }
  void Stop() { process_.Stop(SIGTERM, std::chrono::seconds(5)); }
  std::string Output() const { return process_.Output(); }

 private:
  fs::path StateFile() const { return dir_ / (name_ + ".json"); }
  fs::path dir_;
  std::string name_;
  Process process_;
};

}  // namespace vantrel::testing
