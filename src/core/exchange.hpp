#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/io_result.hpp"
#include "core/net_address.hpp"
#include "core/unique_fd.hpp"

namespace vantrel {

class Event;

// One short exchange with a server: connect, send a request, read the reply.
// Every wait is bounded and watches two events (either may be null; the
// first listed wins when both are set): a seen event ends the exchange at
// once with kStopped. Events are watched, never consumed. Any thread; the
// socket is the caller's own.

enum class ExchangeStatus { kDone, kStopped, kFailed };

struct ExchangeLimits {
  int connectMs = 10000;  // the host lookup and the connect together
  int sendMs = 10000;     // the whole request
  int replyMs = 10000;    // the whole reply, however it trickles in
  std::size_t replyBytes = 4096;  // no more is read
  // true: the reply is what came until the server closed, replyBytes came or
  // replyMs ran out; false: the first piece that arrives is the reply.
  bool untilClosed = true;
};

// What the exchange reads from and writes to once connected: the plain
// socket, or a layer over it (TLS).
class ExchangeChannel {
 public:
  virtual ~ExchangeChannel() = default;
  // The whole request within timeoutMs: Done, Failed, Stopped (first event)
  // or Interrupted (second event).
  virtual IoResult Write(const void* data, int length, int timeoutMs, Event* first, Event* second) = 0;
  // Without waiting: the byte count, 0 when the peer closed, -1 on an error,
  // -2 when nothing is there yet.
  virtual int ReadSome(void* buffer, int length) = 0;
  // Bytes already taken off the socket and not yet read (no wait needed).
  virtual bool HasBuffered() const { return false; }
  // The layer needs the socket writable before it can read on.
  virtual bool WantsWrite() const { return false; }
  // Why the last call failed.
  virtual std::string Error() const = 0;
  // Before the socket closes (a layer's goodbye).
  virtual void Finish() {}
};

// The plain socket as a channel.
std::unique_ptr<ExchangeChannel> PlainChannel(int fd);

struct ExchangeResult {
  ExchangeStatus status = ExchangeStatus::kFailed;
  std::string reply;
  bool peerClosed = false;  // the reading ended because the server closed (or reset)
  bool timedOut = false;    // the reading ended at replyMs
  // Why a kFailed came ("connect to 127.0.0.1:80 failed: Connection
  // refused", "no answer within 10 s", ...); empty otherwise.
  std::string error;
  std::string peer;  // the address reached ("127.0.0.1:80", "[::1]:80")
};

// The connect step alone, for callers that keep the connection: resolves
// host (dotted IPv4, IPv6 literal or a name, IPv4 preferred), opens a socket
// of its family and waits for the connect, all within limitMs. fd is set
// when kDone.
struct ConnectResult {
  ExchangeStatus status = ExchangeStatus::kFailed;
  UniqueFd fd;
  NetAddress address;
  std::string error;
};
ConnectResult ConnectWithin(const std::string& host, std::uint16_t port, int limitMs, Event* first, Event* second);

// Reads a reply on a connected channel as limits says (replyMs, replyBytes,
// untilClosed). kDone when anything came, or when the server closed
// (peerClosed); kFailed when nothing came within replyMs (timedOut) or the
// read failed before anything came (peerClosed, error says why).
ExchangeResult ReadReply(ExchangeChannel& channel, int fd, const ExchangeLimits& limits, Event* first,
                         Event* second);

// Makes the channel over a connected socket (a TLS handshake, bounded by
// limitMs and watching the events); null with result.status and
// result.error set when it cannot.
using ChannelMaker =
    std::function<std::unique_ptr<ExchangeChannel>(int fd, int limitMs, Event* first, Event* second,
                                                   ExchangeResult& result)>;

// The whole exchange: connect, the channel (makeChannel, given connectMs of
// its own; else the plain socket), the request, the reply. The socket is
// shut down and closed before the return.
ExchangeResult Exchange(const std::string& host, std::uint16_t port, std::string_view request,
                        const ExchangeLimits& limits, Event* first, Event* second,
                        const ChannelMaker& makeChannel = {});

}  // namespace vantrel
