#include "metadata/tcp_title_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include "core/log.hpp"
#include "core/wait_any.hpp"
#include "metadata/title_parsers.hpp"
#include "metadata/title_source_link.hpp"

namespace vantrel {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int TcpTitleListener::Listen(const std::string& clientAddress, std::uint16_t port, const std::string& bindAddress) {
  Stop();
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  const linger noLinger{0, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
  // A restart after a retry must not fail on the previous client's
  // TIME_WAIT; Linux still refuses a second listener on the port.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  const std::string bind = bindAddress.empty() ? std::string("0.0.0.0") : bindAddress;
  if (::inet_pton(AF_INET, bind.c_str(), &addr.sin_addr) != 1) {
    LogWarn("tcp title", "cannot listen: the bind address " + QuotedText(bind) + " is not an IPv4 address");
    return -1;
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 5) != 0) {
    LogWarn("tcp title", "cannot listen on " + bind + " port " + std::to_string(port) + ": " + ErrnoText(errno));
    return -1;
  }
  socklen_t length = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &length);
  boundPort_ = ntohs(addr.sin_port);
  listener_ = std::move(fd);
  LogInfo("tcp title", "listening on " + bind + " port " + std::to_string(boundPort_) + " for " + clientAddress);
  thread_.Start([this, clientAddress] { Run(clientAddress); });
  return 0;
}

void TcpTitleListener::Stop() {
  thread_.Stop();
  listener_.reset();
}

// Takes every pending connection: one from the configured address becomes
// the newest candidate (a newer one replaces an older candidate), any other
// is closed at once.
void TcpTitleListener::AcceptPending(const std::string& clientAddress, UniqueFd& candidate) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    UniqueFd accepted(
        ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!accepted) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    if (clientAddress == text) {
      LogInfo("tcp title", std::string("client ") + text + " connected");
      candidate = std::move(accepted);
    } else {
      LogInfo("tcp title", std::string("refused a connection from ") + text);
    }
  }
}

// One thread serves the listening socket and the client together, so a
// client that goes quiet never keeps the next one waiting:
// - a connection between records is given up as soon as the client connects
//   anew (a playout system that reconnects has left the old connection, or
//   the old one is half-open);
// - a record must arrive whole within kRecordLimitMs of its first byte; a
//   client that stalls in the middle of one is dropped and the newer
//   connection, if any, is served;
// - an idle connection with nobody else waiting is kept: clients may hold
//   one connection for hours between titles.
void TcpTitleListener::Run(const std::string& clientAddress) {
  Event& stop = thread_.StopEvent();
  UniqueFd client;
  UniqueFd candidate;   // a newer connection from the client, not yet served
  std::string pending;  // the bytes of the record being received
  Clock::time_point recordDeadline{};
  auto drop = [&](int kind) {
    link_.PostTcpFailure(kind);
    client.reset();
    pending.clear();
  };
  for (;;) {
    if (candidate && (!client || pending.empty())) {
      if (client) LogInfo("tcp title", "the client connected anew; its idle connection is closed");
      client = std::move(candidate);
      candidate = UniqueFd();
      pending.clear();
    }
    int timeoutMs = -1;
    if (client && !pending.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(recordDeadline - Clock::now()).count();
      timeoutMs = left > 0 ? static_cast<int>(left) : 0;
    }
    std::vector<WaitItem> items = {WaitItem::ForEvent(stop), WaitItem::ForSocket(listener_.get(), POLLIN)};
    if (client) items.push_back(WaitItem::ForSocket(client.get(), POLLIN));
    const int ready = WaitAny(items, timeoutMs);
    if (ready == 0) return;
    if (ready == kWaitTimeout) {
      LogInfo("tcp title", "a record did not arrive whole within " + std::to_string(kRecordLimitMs / 1000) +
                               " s; the client is dropped");
      drop(pending.size() < 4 ? kFailShortLength : kFailShortBody);
      continue;
    }
    if (ready == 1) {
      AcceptPending(clientAddress, candidate);
      continue;
    }
    char buffer[16384];
    const ssize_t n = ::recv(client.get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n < 0) {
      LogInfo("tcp title", "receive failed: " + ErrnoText(errno));
      drop(kFailReceive);
      continue;
    }
    if (n == 0) {
      drop(pending.size() < 4 ? kFailShortLength : kFailShortBody);
      continue;
    }
    if (pending.empty()) recordDeadline = Clock::now() + std::chrono::milliseconds(kRecordLimitMs);
    pending.append(buffer, static_cast<std::size_t>(n));
    const int failure = TakeRecords(pending);
    if (failure >= 0) {
      drop(failure);
      continue;
    }
    // What is left starts the next record, whose time starts now.
    if (!pending.empty()) recordDeadline = Clock::now() + std::chrono::milliseconds(kRecordLimitMs);
  }
}

int TcpTitleListener::TakeRecords(std::string& pending) {
  while (pending.size() >= 4) {
    const std::uint32_t length = TcpRecordLength(reinterpret_cast<const unsigned char*>(pending.data()));
    if (length < kTcpRecordMin || length > kTcpRecordMax) {
      LogInfo("tcp title", "record length " + std::to_string(length) + " refused");
      return kFailMalformed;
    }
    if (pending.size() < length) return -1;
    std::string title;
    const TcpRecordResult result = ParseTcpRecord(std::string_view(pending).substr(0, length), title);
    pending.erase(0, length);
    switch (result) {
      case TcpRecordResult::kTitle:
        link_.PostTcpTitle(title);
        break;
      case TcpRecordResult::kSkipped:
        LogDebug("tcp title", "record skipped by its checks");
        break;
      case TcpRecordResult::kMalformed:
        LogInfo("tcp title", "record text without an end");
        return kFailMalformed;
    }
  }
  return -1;
}

}  // namespace vantrel
