// libFuzzer target for what the RTSP side reads from peers: the client's
// response reading (the shared message reader) and header parsing, and the server's credential parsers.
// The first byte picks the parser, the rest is its input, in a heap buffer of
// exactly that size so any read past it trips AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "rtp_out/rtsp_auth.hpp"
#include "rtp_out/rtsp_message.hpp"
#include "rtp_out/rtsp_protocol.hpp"

namespace {

void ClientSide(std::string_view input) {
  // The client's reading: frames before the answer are skipped.
  vantrel::RtspMessageReader reader(vantrel::RtspMessageReader::Limits{vantrel::kResponseLimit, 65536, 64});
  reader.Feed(input);
  vantrel::RtspMessage message;
  std::string error;
  while (reader.Next(message, error) == vantrel::RtspMessageReader::Result::kMessage &&
         message.kind == vantrel::RtspMessage::Kind::kInterleaved) {
  }
  if (message.kind == vantrel::RtspMessage::Kind::kInterleaved) return;
  const std::string block = message.head;
  const auto lines = vantrel::SplitResponseLines(block);
  if (lines.empty()) return;
  (void)vantrel::ParseStatusCode(lines[0]);
  for (const auto line : lines) {
    std::string realm, nonce, id;
    vantrel::TransportInfo transport;
    vantrel::RtpInfo info;
    (void)vantrel::ParseDigestChallenge(line, realm, nonce);
    (void)vantrel::ParseSessionLine(line, id);
    (void)vantrel::ParseTransport(line, transport);
    (void)vantrel::ParseRtpInfo(line, info);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::vector<char> input(data + 1, data + size);
  const std::string_view text(input.data(), input.size());
  switch (data[0] % 3) {
    case 0:
      ClientSide(text);
      break;
    case 1: {
      std::string username, response, uri;
      vantrel::ParseDigestAuthorization(text, username, response, uri);
      break;
    }
    default: {
      std::string token;
      vantrel::ParseBasicAuthorization(text, token);
      break;
    }
  }
  return 0;
}
