// libFuzzer target for the incremental RTSP message reader: the input is fed
// once whole and once in pieces whose sizes come from the input itself, and
// both readings must give the same messages (or fail the same way), every
// message must be made of bytes that were fed, and nothing held may exceed
// the limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "rtp_out/rtsp_message.hpp"

namespace {

struct Reading {
  std::vector<std::string> messages;  // kind, start line, headers, content
  bool bad = false;
};

std::string Flatten(const vantrel::RtspMessage& m) {
  std::string out = std::to_string(static_cast<int>(m.kind)) + "|" + std::to_string(m.channel) + "|" + m.startLine +
                    "|" + std::to_string(m.status) + "|";
  for (const auto& [name, value] : m.headers) out += name + ":" + value + "\n";
  return out + "|" + m.head + "|" + m.body;
}

constexpr vantrel::RtspMessageReader::Limits kLimits{512, 1024, 16};

void Drain(vantrel::RtspMessageReader& reader, Reading& reading, std::size_t fed) {
  for (;;) {
    vantrel::RtspMessage m;
    std::string error;
    const auto r = reader.Next(m, error);
    if (r == vantrel::RtspMessageReader::Result::kNeedMore) break;
    if (r == vantrel::RtspMessageReader::Result::kBad) {
      FUZZ_CHECK(!error.empty());
      reading.bad = true;
      break;
    }
    FUZZ_CHECK(m.head.size() <= kLimits.headBytes + 4);
    FUZZ_CHECK(m.kind == vantrel::RtspMessage::Kind::kInterleaved ? m.body.size() <= 65535
                                                                  : m.body.size() <= kLimits.bodyBytes);
    FUZZ_CHECK(m.headers.size() <= kLimits.headerCount);
    FUZZ_CHECK(m.status >= 0 && m.status <= 999);
    reading.messages.push_back(Flatten(m));
  }
  FUZZ_CHECK(reader.Buffered() <= fed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the piece sizes; the rest is the stream.
  const std::uint8_t seed = data[0];
  const std::uint8_t stride = data[1];
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);

  Reading whole;
  {
    vantrel::RtspMessageReader reader(kLimits);
    reader.Feed(stream);
    Drain(reader, whole, stream.size());
  }

  Reading pieces;
  {
    vantrel::RtspMessageReader reader(kLimits);
    std::size_t pos = 0;
    unsigned state = seed;
    while (pos < stream.size() && !pieces.bad) {
      state = state * 33u + stride + 1u;
      const std::size_t n = std::min<std::size_t>(1 + state % 97u, stream.size() - pos);
      reader.Feed(stream.substr(pos, n));
      pos += n;
      Drain(reader, pieces, pos);
    }
  }

  // The split changes nothing: the same messages, and the same end.
  FUZZ_CHECK(whole.bad == pieces.bad);
  FUZZ_CHECK(whole.messages == pieces.messages);
  return 0;
}
