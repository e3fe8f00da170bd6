#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace vantrel {

// The way out to one player's RTSP control connection: responses, and for a
// player that takes RTP over TCP its interleaved media too. Bytes are queued
// whole and sent without blocking; what the socket does not take at once
// waits in a bounded queue that the server's loop drains. A player whose
// queue would overflow (it stopped reading) is cut off: Queue says so and
// the server closes the connection. The media never waits for a player.
//
// Threads: the server's loop (responses, draining) and the session thread
// (media, under the listener table's lock).
class InterleavedLink {
 public:
  InterleavedLink(int fd, std::size_t limit) : fd_(fd), limit_(limit) {}
  InterleavedLink(const InterleavedLink&) = delete;
  InterleavedLink& operator=(const InterleavedLink&) = delete;

  // Queues the bytes and sends what the socket takes now. False when the
  // link is failed (queue overflow, send error): nothing was queued.
  bool Queue(const void* data, std::size_t length);
  bool Queue(const std::string& text) { return Queue(text.data(), text.size()); }
  // Sends queued bytes (the server's loop, when the socket is writable).
  // False once the link has failed.
  bool Flush();
  bool Pending();
  bool Failed();
  std::string FailReason();
  // Marks the link failed from outside (a player dropped by the fan-out).
  void Fail(const std::string& reason);
  // Told (on the calling thread) when bytes are left waiting or the link
  // fails, so the server's loop looks at it. Set before the link is shared.
  void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }

 private:
  bool SendLocked();
  void FailLocked(const std::string& reason);

  const int fd_;
  const std::size_t limit_;
  std::mutex lock_;
  std::string out_;
  std::size_t sent_ = 0;
  bool failed_ = false;
  std::string reason_;
  std::function<void()> wake_;
};

// Milliseconds on the steady clock, for the server's liveness stamps.
std::int64_t SteadyMs();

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
  std::string sessionId;
  // RTP over TCP: media goes interleaved on the control connection on these
  // channels; otherwise over UDP to the addresses above.
  bool interleaved = false;
  std::uint8_t rtpChannel = 0;
  std::uint8_t rtcpChannel = 1;
  std::shared_ptr<InterleavedLink> link;
  // Last sign of life (a request, RTCP), steady milliseconds.
  std::shared_ptr<std::atomic<std::int64_t>> heard;
  // UDP sends in a row that failed; a player is dropped after too many.
  unsigned failures = 0;
  bool dropped = false;
};

// The internal server's listeners in the order they started, guarded by
// `tableLock`. The session thread (fan-out and reports) and the server's
// request handling use it; the only lock taken while it is held is a link's.
class ListenerTable {
 public:
  // Where the next RTP packet stands, told to a player in RTP-Info.
  struct Position {
    std::uint16_t seq = 0;
    std::uint32_t rtpTime = 0;
  };

  // Starts (or resumes) the connection's player: with the lock held, tells
  // `started` where the stream stands (so the PLAY response is queued before
  // any packet can reach the player), then adds record or clears the pause
  // of the existing one. True when the player was already in the table.
  bool Play(const ListenerRecord& record, const std::function<void(const Position&)>& started) {
    std::lock_guard lock(tableLock);
    if (started) started(next_);
    for (auto& r : records_) {
      if (r.socket == record.socket) {
        r.paused = false;
        return true;
      }
    }
    records_.push_back(record);
    return false;
  }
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
  // The fan-out of one packet: f on every record with the lock held, then
  // the position of the packet after it.
  template <typename F>
  void FanOut(F&& f, const Position& after) {
    std::lock_guard lock(tableLock);
    for (auto& r : records_) f(r);
    next_ = after;
  }
  void SetPosition(const Position& next) {
    std::lock_guard lock(tableLock);
    next_ = next;
  }

  std::mutex tableLock;

 private:
  std::list<ListenerRecord> records_;
  Position next_;
};

}  // namespace vantrel
