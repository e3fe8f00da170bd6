#include "metadata/http_title_poller.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "core/socket_util.hpp"
#include "core/stoppable_call.hpp"
#include "core/wait_any.hpp"
#include "metadata/title_parsers.hpp"
#include "metadata/title_source_link.hpp"

namespace vantrel {

namespace {

using SteadyClock = std::chrono::steady_clock;

int RemainingMs(SteadyClock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::string WithoutHttpScheme(std::string text) {
  static constexpr std::string_view kScheme = "http://";
  for (auto at = text.find(kScheme); at != std::string::npos; at = text.find(kScheme)) text.erase(at, kScheme.size());
  return text;
}

// Waits for the socket or the stop event: 1 socket ready, 0 stop, -1 time-out.
int WaitSocket(int fd, short events, Event& stop, SteadyClock::time_point end) {
  const int ready = WaitAny({WaitItem::ForEvent(stop), WaitItem::ForSocket(fd, events)}, RemainingMs(end));
  if (ready == 0) return 0;
  return ready == 1 ? 1 : -1;
}

// A name lookup cannot be interrupted, so it runs on a helper thread that owns
// everything it touches; the poll waits for it or for the stop event, and a
// lookup still running at a stop finishes on its own and is thrown away.
// 1 resolved, 0 stop, -1 failed or not within the limit.
int ResolveWithStop(const std::string& host, in_addr& out, Event& stop, SteadyClock::time_point end) {
  if (::inet_pton(AF_INET, host.c_str(), &out) == 1) return 1;
  struct Lookup {
    bool ok = false;
    in_addr address{};
  };
  Lookup lookup;
  const StoppableOutcome outcome = RunStoppable(
      [host] {
        Lookup result;
        result.ok = ResolveIPv4(host, result.address);
        return result;
      },
      {&stop}, RemainingMs(end), lookup);
  if (outcome == StoppableOutcome::kStopped) return 0;
  if (outcome != StoppableOutcome::kDone || !lookup.ok) return -1;
  out = lookup.address;
  return 1;
}

}  // namespace

void HttpTitlePoller::Start(const std::string& server, std::uint16_t port) {
  Stop();
  std::string host = WithoutHttpScheme(server);
  thread_.Start([this, host = std::move(host), port] { PollLoop(host, port); });
}

void HttpTitlePoller::Stop() { thread_.Stop(); }

void HttpTitlePoller::PollLoop(const std::string& host, std::uint16_t port) {
  Event& stop = thread_.StopEvent();
  while (!stop.Wait(periodMs_)) {
    bool stopped = false;
    const std::string response = PollOnce(host, port, stop, stopped);
    if (stopped) return;
    if (response.empty()) continue;
    if (auto title = ParseHttpStatusResponse(response)) link_.PostHttpTitle(*title);
  }
}

std::string HttpTitlePoller::PollOnce(const std::string& host, std::uint16_t port, Event& stop, bool& stopped) {
  stopped = false;
  UniqueFd fd = CreateTcpSocket();
  if (!fd) {
    LogDebug("http title", "no socket: " + ErrnoText(errno));
    return {};
  }
  in_addr address{};
  auto end = SteadyClock::now() + std::chrono::milliseconds(kStepLimitMs);
  const int resolved = ResolveWithStop(host, address, stop, end);
  if (resolved == 0) {
    stopped = true;
    return {};
  }
  if (resolved < 0) {
    LogDebug("http title", "cannot resolve " + host);
    return {};
  }
  const int started = StartConnect(fd.get(), address, port);
  if (started < 0) {
    LogDebug("http title", "connect to " + host + " failed: " + ErrnoText(errno));
    return {};
  }
  end = SteadyClock::now() + std::chrono::milliseconds(kStepLimitMs);
  if (started != 0) {
    const int ready = WaitSocket(fd.get(), POLLOUT, stop, end);
    if (ready == 0) {
      stopped = true;
      return {};
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (ready < 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      LogDebug("http title", "no connection to " + host + ":" + std::to_string(port) +
                                 (error != 0 ? ": " + ErrnoText(error) : std::string(" in time")));
      return {};
    }
  }

  const std::string_view request = HttpStatusRequest();
  std::size_t sent = 0;
  end = SteadyClock::now() + std::chrono::milliseconds(kStepLimitMs);
  while (sent < request.size()) {
    const ssize_t n = ::send(fd.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) {
      LogDebug("http title", "send failed: " + ErrnoText(errno));
      return {};
    }
    const int ready = WaitSocket(fd.get(), POLLOUT, stop, end);
    if (ready == 0) {
      stopped = true;
      return {};
    }
    if (ready < 0) return {};
  }

  end = SteadyClock::now() + std::chrono::milliseconds(kStepLimitMs);
  const int ready = WaitSocket(fd.get(), POLLIN, stop, end);
  if (ready == 0) {
    stopped = true;
    return {};
  }
  if (ready < 0) {
    LogDebug("http title", "no answer in time");
    return {};
  }
  char buffer[kResponseBytes];
  const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer - 1, 0);
  if (n <= 0) {
    LogDebug("http title", "receive failed");
    return {};
  }
  return std::string(buffer, static_cast<std::size_t>(n));
}

}  // namespace vantrel
