#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/io_result.hpp"

namespace vantrel {

class Event;

// One short exchange with a server: resolve its name (IPv4 preferred, else
// IPv6), connect, send a request, read the reply.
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

// Makes the channel over a connected socket (a TLS handshake, bounded by
// limitMs and watching the events); null with result.status and
// result.error set when it cannot.
using ChannelMaker =
    std::function<std::unique_ptr<ExchangeChannel>(int fd, int limitMs, Event* first, Event* second,
                                                   ExchangeResult& result)>;

// The whole exchange: the lookup and the connect (together within
// connectMs), the channel (makeChannel, given connectMs of its own; else the
// plain socket), the request, the reply. The reply is read as limits says:
// kDone when anything came, or when the server closed (peerClosed); kFailed
// when nothing came within replyMs (timedOut), the read failed before
// anything came (peerClosed, error says why), or an earlier step failed.
// The socket is shut down and closed before the return.
ExchangeResult Exchange(const std::string& host, std::uint16_t port, std::string_view request,
                        const ExchangeLimits& limits, Event* first, Event* second,
                        const ChannelMaker& makeChannel = {});

}  // namespace vantrel
