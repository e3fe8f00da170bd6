/*
 * Carries out one bounded request and reply. ConnectWithin resolves the host and completes a
 * nonblocking connect under a single deadline. A channel, made by the caller's maker or else a
 * PlainSocketChannel, sends the request, and ReadReply collects the reply until the limits end it.
 * Every wait goes through WaitSocketOrEvents, so an event seen at any step ends the exchange with
 * kStopped. The ConnectResult in Exchange owns the socket; a channel only gets the raw fd and is
 * destroyed before the socket is shut down and closed.
 */
#include "core/exchange.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "core/net_address.hpp"
#include "core/result_codes.hpp"
#include "core/socket_util.hpp"
#include "core/wait_any.hpp"

namespace vantrel {

namespace {

using Clock = std::chrono::steady_clock;

// Clamps to 0 once the deadline has passed, so callers can treat 0 as expired.
int MsLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// "10 s", or "200 ms" for a limit that is no whole number of seconds.
std::string Seconds(int ms) {
  // For example, 10000 gives "10 s" and 2500 gives "2500 ms".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The socket, then the events: 0 the socket is ready, 1 an event was seen,
// kWaitTimeout at the end.
int WaitSocketOrEvents(int fd, short events, Event* first, Event* second, int timeoutMs) {
  std::vector<WaitItem> items;
  if (first != nullptr) items.push_back(WaitItem::ForEvent(*first));
  if (second != nullptr) items.push_back(WaitItem::ForEvent(*second));
  // The socket goes after however many events were given, so its index is 0, 1 or 2; any other
  // index returned means an event.
  const int socketIndex = static_cast<int>(items.size());
  items.push_back(WaitItem::ForSocket(fd, events));
  const int which = WaitAny(items, timeoutMs);
  if (which == kWaitTimeout) return kWaitTimeout;
  return which == socketIndex ? 0 : 1;
}

class PlainSocketChannel final : public ExchangeChannel {
 public:
  explicit PlainSocketChannel(int fd) : fd_(fd) {}
  IoResult Write(const void* data, int length, int timeoutMs, Event* first, Event* second) override {
    // Cleared first so that a time-out, which sets no errno, can be told apart from a system
    // error.
    errno = 0;
    const IoResult r = SendBytes(fd_, data, length, timeoutMs, first, second);
    if (r.failed()) error_ = errno != 0 ? ErrnoText(errno) : "the send did not finish in time";
    return r;
  }
  int ReadSome(void* buffer, int length) override {
    ssize_t n;
    do {
      n = ::recv(fd_, buffer, static_cast<std::size_t>(length), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // -2 is the interface's "nothing yet" and records no error text; a real error does.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -2;
    if (n < 0) error_ = ErrnoText(errno);
    return static_cast<int>(n);
  }
  std::string Error() const override { return error_; }

 private:
  int fd_;
  std::string error_;
};

// The connect step: fd is set when kDone.
struct ConnectResult {
  ExchangeStatus status = ExchangeStatus::kFailed;
  UniqueFd fd;
  NetAddress address;
  std::string error;
};

ConnectResult ConnectWithin(const std::string& host, std::uint16_t port, int limitMs, Event* first, Event* second) {
  ConnectResult result;
  // One deadline covers the lookup and the connect together; the connect phase gets whatever the
  // lookup left.
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs < 0 ? 0 : limitMs);
  const LookupResult found = ResolveHost(host, port, result.address, result.error, first, second, MsLeft(end));
  if (found == LookupResult::kStopped) {
    result.status = ExchangeStatus::kStopped;
    result.error.clear();
    return result;
  }
  // A failed lookup returns kFailed with the lookup's own error text.
  if (found != LookupResult::kFound) return result;
  const std::string peer = AddressText(result.address);
  UniqueFd fd = CreateStreamSocket(result.address.family);
  if (!fd) {
    result.error = "cannot create a socket: " + ErrnoText(errno);
    return result;
  }
  const int started = StartConnect(fd.get(), result.address);
  if (started == kFail) {
    result.error = "connect to " + peer + " failed: " + ErrnoText(errno);
    return result;
  }
  // kInProgress: check the connect state, then wait for writability until it is connected, failed,
  // out of time or stopped.
  while (started != kOk) {
    int error = 0;
    const ConnectState state = PollConnectState(fd.get(), &error);
    if (state == ConnectState::kConnected) break;
    // A refused connect will not recover, and Linux reports the failed
    // socket as ready at once: stop instead of waiting on.
    if (state == ConnectState::kFailed) {
      result.error = "connect to " + peer + " failed: " + ErrnoText(error);
      return result;
    }
    const int left = MsLeft(end);
    if (left <= 0) {
      result.error = "no connection to " + peer + " within " + Seconds(limitMs);
      return result;
    }
    // A socket that becomes ready or a wait that times out goes back to the loop, where
    // PollConnectState or MsLeft decides.
    if (WaitSocketOrEvents(fd.get(), POLLOUT, first, second, left) == 1) {
      result.status = ExchangeStatus::kStopped;
      return result;
    }
  }
  result.error.clear();
  result.fd = std::move(fd);
  result.status = ExchangeStatus::kDone;
  return result;
}

ExchangeResult ReadReply(ExchangeChannel& channel, int fd, const ExchangeLimits& limits, Event* first,
                         Event* second) {
  ExchangeResult result;
  // One deadline covers the whole reply, however many pieces it arrives in.
  const auto end = Clock::now() + std::chrono::milliseconds(limits.replyMs < 0 ? 0 : limits.replyMs);
  char buffer[1024];
  while (result.reply.size() < limits.replyBytes) {
    // Bytes the layer already holds can be read without waiting on the socket.
    if (!channel.HasBuffered()) {
      const int left = MsLeft(end);
      const int ready = left <= 0 ? kWaitTimeout
                                  : WaitSocketOrEvents(fd, channel.WantsWrite() ? POLLOUT : POLLIN, first,
                                                       second, left);
      if (ready == 1) {
        result.status = ExchangeStatus::kStopped;
        return result;
      }
      if (ready == kWaitTimeout) {
        result.timedOut = true;
        break;
      }
    }
    // Never reads past replyBytes: with 4096 allowed and 4000 already held, room is 96.
    const std::size_t room = std::min(sizeof buffer, limits.replyBytes - result.reply.size());
    const int n = channel.ReadSome(buffer, static_cast<int>(room));
    // Nothing there yet: go back and wait within the same deadline.
    if (n == -2) continue;
    if (n < 0) {
      // A reset ends the reply as a close does; the reason is kept.
      result.error = "the reply could not be read: " + channel.Error();
      result.peerClosed = true;
      break;
    }
    if (n == 0) {
      result.peerClosed = true;
      break;
    }
    result.reply.append(buffer, static_cast<std::size_t>(n));
    if (!limits.untilClosed) break;
  }
  // Any bytes make the result kDone, even after a read error, whose text is then dropped; a clean
  // close with no bytes is kDone too. A read error or a time-out with no bytes stays kFailed.
  if (!result.reply.empty() || (result.peerClosed && result.error.empty())) {
    result.status = ExchangeStatus::kDone;
    result.error.clear();
  } else if (result.error.empty()) {
    result.error = "no answer within " + Seconds(limits.replyMs);
  }
  return result;
}

}  // namespace

ExchangeResult Exchange(const std::string& host, std::uint16_t port, std::string_view request,
                        const ExchangeLimits& limits, Event* first, Event* second, const ChannelMaker& makeChannel) {
  ExchangeResult result;
  ConnectResult connected = ConnectWithin(host, port, limits.connectMs, first, second);
  if (connected.status != ExchangeStatus::kDone) {
    result.status = connected.status;
    result.error = std::move(connected.error);
    return result;
  }
  result.peer = AddressText(connected.address);
  std::unique_ptr<ExchangeChannel> channel;
  if (makeChannel) {
    // When the maker returns null it has already filled in result's status and error.
    channel = makeChannel(connected.fd.get(), limits.connectMs, first, second, result);
    if (!channel) {
      ShutdownAndClose(connected.fd);
      return result;
    }
  } else {
    channel = std::make_unique<PlainSocketChannel>(connected.fd.get());
  }
  const IoResult sent =
      channel->Write(request.data(), static_cast<int>(request.size()), limits.sendMs, first, second);
  if (sent.ok()) {
    // ReadReply returns a fresh result, so the peer text is carried across it.
    std::string peer = std::move(result.peer);
    result = ReadReply(*channel, connected.fd.get(), limits, first, second);
    result.peer = std::move(peer);
    // Finish is skipped after a stop, so nothing more is done on the socket once an event was
    // seen.
    if (result.status != ExchangeStatus::kStopped) channel->Finish();
  } else if (sent.failed()) {
    result.status = ExchangeStatus::kFailed;
    result.error = "the request could not be sent: " + channel->Error();
  } else {
    // Neither ok nor failed: the send saw an event, and both Stopped and Interrupted are reported
    // as kStopped.
    result.status = ExchangeStatus::kStopped;
  }
  // The channel goes first because it uses the fd without owning it.
  channel.reset();
  ShutdownAndClose(connected.fd);
  return result;
}

}  // namespace vantrel
