#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <list>
#include <mutex>

namespace vantrel {

// One playing listener of the internal server: where its RTP and RTCP go and
// what has been sent to it.
struct ListenerRecord {
  int socket = -1;  // the listener's RTSP control connection; identifies it
  sockaddr_in track1Rtp{};
  sockaddr_in track1Rtcp{};
  sockaddr_in track2Rtp{};
  sockaddr_in track2Rtcp{};
  std::uint32_t packets = 0;
  std::uint32_t octets = 0;
  bool paused = false;
  std::uint32_t sessionId = 0;
};

// The internal server's listeners in the order they started, guarded by
// `tableLock`. The session thread (fan-out and reports) and the server's
// request handlers use it; no other lock is taken while it is held.
class ListenerTable {
 public:
  // Appends at the tail.
  void Add(const ListenerRecord& record) {
    std::lock_guard lock(tableLock);
    records_.push_back(record);
  }
  // Removes the first record of the connection; false when there is none.
  bool Remove(int socket) {
    std::lock_guard lock(tableLock);
    for (auto it = records_.begin(); it != records_.end(); ++it) {
      if (it->socket == socket) {
        records_.erase(it);
        return true;
      }
    }
    return false;
  }
  // Sets the paused flag of the connection's record; false when there is none.
  bool SetPaused(int socket, bool paused) {
    std::lock_guard lock(tableLock);
    for (auto& r : records_) {
      if (r.socket == socket) {
        r.paused = paused;
        return true;
      }
    }
    return false;
  }
  bool Contains(int socket) {
    std::lock_guard lock(tableLock);
    for (const auto& r : records_)
      if (r.socket == socket) return true;
    return false;
  }
  std::size_t Size() {
    std::lock_guard lock(tableLock);
    return records_.size();
  }
  // Runs f on every record in table order with the lock held.
  template <typename F>
  void ForEach(F&& f) {
    std::lock_guard lock(tableLock);
    for (auto& r : records_) f(r);
  }

  std::mutex tableLock;

 private:
  std::list<ListenerRecord> records_;
};

}  // namespace vantrel
