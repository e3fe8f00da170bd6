#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

// One message read off an RTSP connection: a request, a response, or an
// interleaved binary frame ('$', channel, 16-bit length, data).
struct RtspMessage {
  enum class Kind { kRequest, kResponse, kInterleaved };
  Kind kind = Kind::kRequest;
  // Requests: "METHOD URI VERSION"; responses: "VERSION CODE REASON".
  std::string startLine;
  std::string method;   // requests
  std::string uri;      // requests
  std::string version;  // both
  int status = 0;       // responses; 0 when the status line has no code
  // Header fields in the order received, names as sent; look-ups ignore case.
  std::vector<std::pair<std::string, std::string>> headers;
  // The content (by Content-Length), or an interleaved frame's data.
  std::string body;
  std::uint8_t channel = 0;  // interleaved frames
  // The start line and header lines exactly as received, up to and
  // including the empty line that ends them.
  std::string head;

  // The first field of that name (any case), or null.
  const std::string* Header(std::string_view name) const;
};

// Reads RTSP messages from a byte stream that arrives in pieces of any size:
// a message split over several receives comes out once it is complete, and
// several messages in one receive come out one after the other, in order.
// Everything it holds is bounded by its limits; input beyond them, or input
// that is no RTSP at all, makes the stream unusable (Next answers kBad from
// then on and the connection is to be closed).
//
// Threads: one reader per connection, used by one thread at a time.
class RtspMessageReader {
 public:
  struct Limits {
    std::size_t headBytes = 8192;   // start line and headers
    std::size_t bodyBytes = 65536;  // Content-Length
    std::size_t headerCount = 64;
  };
  enum class Result { kMessage, kNeedMore, kBad };

  RtspMessageReader() = default;
  explicit RtspMessageReader(const Limits& limits) : limits_(limits) {}

  // Appends received bytes.
  void Feed(std::string_view bytes);
  // The next complete message, kNeedMore until one is complete, or kBad with
  // the reason in `error`.
  Result Next(RtspMessage& message, std::string& error);
  // Bytes received and not yet taken as a message.
  std::size_t Buffered() const { return buffer_.size() - start_; }

 private:
  Result Fail(std::string& error, std::string reason);

  Limits limits_;
  std::string buffer_;
  std::size_t start_ = 0;        // first byte not yet consumed
  std::size_t headScanned_ = 0;  // bytes of the pending head already looked at
  bool bad_ = false;
  std::string badReason_;
};

// Parses a complete head (start line and headers) into message; false with
// the reason when it is not RTSP. Exposed for the tests and the fuzz target.
bool ParseRtspHead(std::string_view head, std::size_t maxHeaders, RtspMessage& message, std::string& error);

}  // namespace vantrel
