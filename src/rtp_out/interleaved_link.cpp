/*
 * Holds the outgoing bytes of one player's control connection and pushes them out without ever
 * blocking. Queue appends a message and tries to send at once when nothing was waiting; Flush
 * drains the rest when the server's loop finds the socket writable. Overflow, a send error or an
 * outside Fail marks the link failed for good, drops the queue and keeps the first reason. The
 * wake callback always runs with the lock released.
 */
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "core/log.hpp"
#include "rtp_out/listener_table.hpp"

namespace vantrel {

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool InterleavedLink::Queue(const void* data, std::size_t length) {
  bool wake = false;
  {
    std::lock_guard lock(lock_);
    if (failed_) return false;
    const std::size_t waiting = out_.size() - sent_;
    // Only unsent bytes count against the limit, so a player that keeps reading never trips it
    // however much passes through.
    if (waiting + length > limit_) {
      FailLocked("stopped reading (" + std::to_string(waiting) + " bytes waiting)");
      wake = true;
    } else {
      // A buffer that was sent out in full is emptied before appending, so it does not grow with
      // bytes already gone.
      if (sent_ > 0 && sent_ == out_.size()) {
        out_.clear();
        sent_ = 0;
      }
      out_.append(static_cast<const char*>(data), length);
      if (waiting == 0) {
        // Nothing was waiting: the socket is likely writable now.
        SendLocked();
        wake = failed_ || sent_ < out_.size();
      }
    }
  }
  // The link may fail between this unlock and the relock, so the result is read again under the
  // lock.
  if (wake && wake_) wake_();
  std::lock_guard lock(lock_);
  return !failed_;
}

bool InterleavedLink::Flush() {
  std::lock_guard lock(lock_);
  if (failed_) return false;
  return SendLocked();
}

bool InterleavedLink::SendLocked() {
  while (sent_ < out_.size()) {
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; MSG_DONTWAIT makes a full socket
    // return EAGAIN instead of waiting.
    const ssize_t n = ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // The socket is full: the rest stays queued for Flush.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // A zero return is reported as EPIPE.
    FailLocked("send failed: " + ErrnoText(n < 0 ? errno : EPIPE));
    return false;
  }
  out_.clear();
  sent_ = 0;
  return true;
}

bool InterleavedLink::Pending() {
  std::lock_guard lock(lock_);
  return sent_ < out_.size();
}

bool InterleavedLink::Failed() {
  std::lock_guard lock(lock_);
  return failed_;
}

std::string InterleavedLink::FailReason() {
  std::lock_guard lock(lock_);
  return reason_;
}

void InterleavedLink::Fail(const std::string& reason) {
  {
    std::lock_guard lock(lock_);
    // A second Fail keeps the first reason and does not wake again.
    if (failed_) return;
    FailLocked(reason);
  }
  if (wake_) wake_();
}

void InterleavedLink::FailLocked(const std::string& reason) {
  failed_ = true;
  reason_ = reason;
  out_.clear();
  sent_ = 0;
}

}  // namespace vantrel
