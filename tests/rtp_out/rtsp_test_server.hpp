/*
 * One thread, started by the constructor, runs both the accept loop and the reader for the current
 * connection. Later connections therefore wait in the listen backlog until the current one ends.
 * Each read buffer is split into '$' interleaved frames and CR LF CR LF request heads with
 * optional Content-length bodies. Requests go through the script and into requests_, and frames go
 * into frames_. Test threads read these through copying accessors, or block in WaitFor, whose
 * predicate runs under mutex_ and is woken after every record or accepted connection.
 */
#pragma once

// A scripted RTSP peer on 127.0.0.1 for tests of the RTSP client: it accepts
// connections one after the other, hands every request to a script that
// returns the raw answer, and records the requests and the interleaved
// frames the client sends. Every wait is bounded; the destructor stops it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/unique_fd.hpp"

namespace vantrel::testing {

struct RtspRequest {
  int connection = 0;  // 0 for the first accepted connection
  std::string method;
  std::string head;  // request line and headers, up to CR LF CR LF
  std::string body;
  int cseq = -1;
  // The lookup is case-insensitive: head and name are both lowercased, and the search anchors on
  // CR LF plus name and colon, so the request line never matches and "CSeq" cannot match a longer
  // name. Lowercasing keeps lengths, so offsets found in the copy index the original head. A
  // missing header returns empty.
  std::string Header(const std::string& name) const {
    std::string lowerHead = head, lowerName = name + ":";
    for (auto& c : lowerHead) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& c : lowerName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lowerHead.find("\r\n" + lowerName);
    if (at == std::string::npos) return {};
    // For example, with head "...\r\nCSeq: 7\r\n\r\n" and name CSeq, start lands after the colon,
    // the space is skipped and "7" is returned.
    std::size_t start = at + 2 + lowerName.size();
    while (start < head.size() && head[start] == ' ') ++start;
    const auto end = head.find("\r\n", start);
    return head.substr(start, end - start);
  }
};

struct InterleavedFrame {
  int connection = 0;
  std::uint8_t channel = 0;
  std::string data;
};

class RtspTestServer {
 public:
  // What the script may answer besides a response text.
  static constexpr const char* kClose = "<close>";    // close the connection
  static constexpr const char* kReset = "<reset>";    // reset the connection
  static constexpr const char* kSilent = "<silent>";  // answer nothing
  // Ending an answer: send the text before it, then close the connection.
  static constexpr const char* kThenClose = "<then-close>";
  using Script = std::function<std::string(const RtspRequest&)>;

  // family AF_INET6 listens on ::1; port() is 0 when that is not possible.
  explicit RtspTestServer(Script script, int family = AF_INET) : script_(std::move(script)), family_(family) {
    // Binding to port 0 lets the kernel choose. port_ stays 0 if bind, listen or getsockname
    // fails.
    listener_ = UniqueFd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (family == AF_INET6) {
      auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
      sa->sin6_family = AF_INET6;
      sa->sin6_addr = in6addr_loopback;
      len = sizeof *sa;
    } else {
      auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
      sa->sin_family = AF_INET;
      sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *sa;
    }
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&storage), len) == 0 && ::listen(listener_.get(), 8) == 0 &&
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&storage), &len) == 0) {
      port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                       : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    // The thread starts only after port_ is set, so port() needs no lock.
    thread_ = std::thread([this] { Run(); });
  }
  ~RtspTestServer() {
    // Both loops poll with a 20 ms timeout and check stop_ between polls, so join returns soon
    // after the current poll or script call ends.
    stop_ = true;
    thread_.join();
  }

  int port() const { return port_; }
  std::string Url(const std::string& path = "stream.sdp") const {
    return std::string(family_ == AF_INET6 ? "rtsp://[::1]:" : "rtsp://127.0.0.1:") + std::to_string(port_) + "/" +
           path;
  }

  std::vector<RtspRequest> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<InterleavedFrame> Frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  int Connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  // ready runs with mutex_ held on every wake-up, so it must use the Locked helpers. The copying
  // accessors would lock the non-recursive mutex a second time.
  bool WaitFor(const std::function<bool()>& ready, int timeoutMs) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
  }
  // Call with the lock held (inside WaitFor's predicate): unlocked copies.
  std::size_t RequestCountLocked() const { return requests_.size(); }
  std::size_t FrameCountLocked(std::uint8_t channel) const {
    return static_cast<std::size_t>(
        std::count_if(frames_.begin(), frames_.end(), [&](const InterleavedFrame& f) { return f.channel == channel; }));
  }
  int ConnectionCountLocked() const { return connections_; }
  std::string LastMethodLocked() const { return requests_.empty() ? std::string() : requests_.back().method; }
  bool WaitForRequests(std::size_t n, int timeoutMs) {
    return WaitFor([&] { return RequestCountLocked() >= n; }, timeoutMs);
  }
  bool WaitForFrames(std::uint8_t channel, std::size_t n, int timeoutMs) {
    return WaitFor([&] { return FrameCountLocked(channel) >= n; }, timeoutMs);
  }
  // Closes the current connection (as a receiver that went away would).
  void DropConnection() { drop_ = true; }

 private:
  // The connection index is taken and announced before serving, so Connections() counts a
  // connection as soon as it is accepted.
  void Run() {
    while (!stop_) {
      pollfd p{listener_.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!fd) continue;
      int index;
      {
        std::lock_guard lock(mutex_);
        index = connections_++;
      }
      cv_.notify_all();
      Serve(fd, index);
    }
  }

  // SO_LINGER enabled with a zero timeout makes the close abort the connection with a reset
  // instead of a normal FIN.
  static void Reset(UniqueFd& fd) {
    const linger hard{1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    fd.reset();
  }

  void Serve(UniqueFd& fd, int index) {
    std::string buffer;
    // Clears a DropConnection request left over from an earlier connection. A drop requested now
    // takes effect on the next loop pass, within about 20 ms.
    drop_ = false;
    while (!stop_) {
      if (drop_) {
        Reset(fd);
        return;
      }
      pollfd p{fd.get(), POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      char chunk[16384];
      const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
      // Zero means the client closed and negative means an error. Either ends this connection, and
      // Run's UniqueFd then closes it.
      if (n <= 0) return;
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (;;) {
        // A frame is '$', a channel byte and a 16-bit big-endian length, followed by the payload.
        // For example, 24 01 00 05 and five bytes give channel 1, a 5-byte payload and 9 bytes
        // consumed. An incomplete frame waits for more data.
        if (!buffer.empty() && buffer[0] == '$') {
          if (buffer.size() < 4) break;
          const std::size_t length = (static_cast<std::uint8_t>(buffer[2]) << 8) | static_cast<std::uint8_t>(buffer[3]);
          if (buffer.size() < 4 + length) break;
          {
            std::lock_guard lock(mutex_);
            frames_.push_back({index, static_cast<std::uint8_t>(buffer[1]), buffer.substr(4, length)});
          }
          cv_.notify_all();
          buffer.erase(0, 4 + length);
          continue;
        }
        // Anything not starting with '$' is parsed as a request. The head keeps its blank line,
        // and the request waits until Content-length bytes of body are buffered.
        const auto end = buffer.find("\r\n\r\n");
        if (end == std::string::npos) break;
        RtspRequest r;
        r.connection = index;
        r.head = buffer.substr(0, end + 4);
        const std::string length = r.Header("Content-length");
        const std::size_t bodySize = length.empty() ? 0 : std::stoul(length);
        if (buffer.size() < end + 4 + bodySize) break;
        r.body = buffer.substr(end + 4, bodySize);
        buffer.erase(0, end + 4 + bodySize);
        r.method = r.head.substr(0, r.head.find(' '));
        const std::string cseq = r.Header("CSeq");
        r.cseq = cseq.empty() ? -1 : std::stoi(cseq);
        // The request is recorded after the script returns but before the answer is sent, so a
        // successful WaitForRequests does not mean the answer has gone out.
        const std::string answer = script_(r);
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(r);
        }
        cv_.notify_all();
        // Returning lets Run drop fd, which closes the connection normally.
        if (answer == kClose) return;
        if (answer == kReset) {
          Reset(fd);
          return;
        }
        const std::string_view thenClose = kThenClose;
        // kThenClose is matched as a suffix, and only the text before it is sent.
        if (answer.size() >= thenClose.size() &&
            answer.compare(answer.size() - thenClose.size(), thenClose.size(), thenClose) == 0) {
          ::send(fd.get(), answer.data(), answer.size() - thenClose.size(), MSG_NOSIGNAL);
          return;
        }
        // MSG_NOSIGNAL stops a send to a closed peer from raising SIGPIPE. Send results are not
        // checked.
        if (answer != kSilent) ::send(fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
      }
    }
  }

  Script script_;
  int family_ = AF_INET;
  UniqueFd listener_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> drop_{false};
  std::mutex mutex_;
  std::condition_variable cv_;
  // Both vectors are guarded by mutex_ and keep entries from every connection, each tagged with
  // its connection index.
  std::vector<RtspRequest> requests_;
  std::vector<InterleavedFrame> frames_;
  int connections_ = 0;
};

// "RTSP/1.0 <status>" with the request's CSeq and extra header lines.
inline std::string Answer(const RtspRequest& r, const std::string& status, const std::string& headers = "") {
  // Each line in headers must end in CR LF; the final CR LF closes the block. For example, cseq 3
  // and "200 OK" give "RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n", and a request without CSeq gives CSeq:
  // -1.
  return "RTSP/1.0 " + status + "\r\nCSeq: " + std::to_string(r.cseq) + "\r\n" + headers + "\r\n";
}

}  // namespace vantrel::testing
