#pragma once

// The service manager's end of NOTIFY_SOCKET for the tests: a unix datagram
// socket read on a thread of its own, keeping every notice with the time it
// arrived.

#include <sys/un.h>

#include <atomic>
#include <mutex>
#include <optional>

#include "integration/peers.hpp"

namespace vantrel::testing {

struct Notice {
  Clock::time_point at;
  std::string text;
};

// The manager's end of NOTIFY_SOCKET: a unix datagram socket read on a
// thread of its own until destroyed.
class NotifyListener {
 public:
  explicit NotifyListener(const fs::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    reader_ = std::thread([this] { Read(); });
  }
  ~NotifyListener() {
    done_ = true;
    reader_.join();
    ::close(fd_);
  }
  bool Bound() const { return bound_; }
  std::vector<Notice> Notices() {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  // The first notice whose text starts with `lead`, if any.
  std::optional<Notice> First(const std::string& lead) {
    for (const Notice& n : Notices())
      if (n.text.rfind(lead, 0) == 0) return n;
    return std::nullopt;
  }
  std::vector<Clock::time_point> Times(const std::string& text) {
    std::vector<Clock::time_point> times;
    for (const Notice& n : Notices())
      if (n.text == text) times.push_back(n.at);
    return times;
  }

 private:
  void Read() {
    while (!done_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) continue;
      const auto now = Clock::now();
      // One datagram may carry several assignments, one per line.
      std::istringstream lines(std::string(buffer, static_cast<std::size_t>(n)));
      std::lock_guard lock(mutex_);
      for (std::string line; std::getline(lines, line);) notices_.push_back({now, line});
    }
  }

  fs::path path_;
  int fd_ = -1;
  bool bound_ = false;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::vector<Notice> notices_;
  std::thread reader_;
};

}  // namespace vantrel::testing
