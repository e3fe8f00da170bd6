#include "metadata/tcp_title_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <string_view>

#include "core/log.hpp"
#include "core/wait_any.hpp"
#include "metadata/title_parsers.hpp"
#include "metadata/title_source_link.hpp"

namespace vantrel {

namespace {

// Receives exactly `length` bytes (a record may come in several segments).
// 1 done, 0 stop, -1 the connection ended or failed first, -2 the first
// receive failed at once.
int ReceiveAll(int fd, char* data, std::size_t length, Event& stop) {
  std::size_t got = 0;
  bool first = true;
  while (got < length) {
    const int ready = WaitAny({WaitItem::ForEvent(stop), WaitItem::ForSocket(fd, POLLIN)}, -1);
    if (ready == 0) return 0;
    const ssize_t n = ::recv(fd, data + got, length - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      first = false;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return (n < 0 && first) ? -2 : -1;
  }
  return 1;
}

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
  if (::inet_pton(AF_INET, bindAddress.c_str(), &addr.sin_addr) != 1) return -1;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 5) != 0) {
    LogWarn("tcp title", "cannot listen on port " + std::to_string(port) + ": " + ErrnoText(errno));
    return -1;
  }
  socklen_t length = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &length);
  boundPort_ = ntohs(addr.sin_port);
  listener_ = std::move(fd);
  LogInfo("tcp title", "listening on port " + std::to_string(boundPort_) + " for " + clientAddress);
  thread_.Start([this, clientAddress] { Run(clientAddress); });
  return 0;
}

void TcpTitleListener::Stop() {
  thread_.Stop();
  listener_.reset();
}

void TcpTitleListener::Run(const std::string& clientAddress) {
  Event& stop = thread_.StopEvent();
  for (;;) {
    // Accept phase: keep the first connection from the configured address.
    UniqueFd client;
    while (!client) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      UniqueFd accepted(
          ::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (accepted) {
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        if (clientAddress == text) {
          LogInfo("tcp title", std::string("client ") + text + " connected");
          client = std::move(accepted);
          break;
        }
        LogInfo("tcp title", std::string("refused a connection from ") + text);
        continue;  // closed by its owner; look for the next one at once
      }
      const int ready =
          WaitAny({WaitItem::ForEvent(stop), WaitItem::ForSocket(listener_.get(), POLLIN)}, kAcceptPollMs);
      if (ready == 0) return;
    }
    const int failure = ReadRecords(client.get());
    if (failure < 0) return;
    link_.PostTcpFailure(failure);
  }
}

int TcpTitleListener::ReadRecords(int client) {
  Event& stop = thread_.StopEvent();
  for (;;) {
    unsigned char head[4];
    int rc = ReceiveAll(client, reinterpret_cast<char*>(head), sizeof head, stop);
    if (rc == 0) return -1;
    if (rc == -2) return kFailReceive;
    if (rc < 0) return kFailShortLength;
    const std::uint32_t length = TcpRecordLength(head);
    if (length < kTcpRecordMin || length > kTcpRecordMax) {
      LogInfo("tcp title", "record length " + std::to_string(length) + " refused");
      return kFailMalformed;
    }
    std::string record(length, '\0');
    record.replace(0, 4, reinterpret_cast<const char*>(head), 4);
    rc = ReceiveAll(client, record.data() + 4, length - 4, stop);
    if (rc == 0) return -1;
    if (rc == -2) return kFailReceive;
    if (rc < 0) return kFailShortBody;
    std::string title;
    switch (ParseTcpRecord(record, title)) {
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
}

}  // namespace vantrel
