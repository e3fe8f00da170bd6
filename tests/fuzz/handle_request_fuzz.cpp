// libFuzzer target: received bytes through the internal server's reader and
// request handling, every complete request answered in order, on a
// connection that keeps its state across inputs the way a player's
// connection does.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rtp_out/rtsp_auth.hpp"
#include "rtp_out/rtsp_message.hpp"
#include "rtp_out/server_request.hpp"

namespace {

struct Fixture {
  Fixture() {
    server.config.hostAddress = "127.0.0.1";
    server.config.streamName = "stream.sdp";
    server.config.user = "user";
    server.config.password = "pass";
    server.authFlag = true;
    server.basicToken = vantrel::ExpectedBasicToken("user", "pass");
    server.serverDescription = "v=0\r\n";
    server.listeners = &table;
    server.connectionCount = 1;
    key.socket = 5;
    key.peer.sin_family = AF_INET;
    key.peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  vantrel::ListenerTable table;
  vantrel::ServerState server;
  vantrel::ConnectionContext context;
  vantrel::ConnectionKey key;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture f;
  if (size > 4 * vantrel::kConnectionBufferSize) return 0;
  // The first byte picks a fresh connection now and then.
  if (size > 0 && data[0] == 0xFF) f.context = vantrel::ConnectionContext{};
  vantrel::RtspMessageReader reader;
  reader.Feed(std::string_view(reinterpret_cast<const char*>(data), size));
  vantrel::RtspMessage request;
  std::string error;
  while (reader.Next(request, error) == vantrel::RtspMessageReader::Result::kMessage) {
    if (request.kind != vantrel::RtspMessage::Kind::kRequest) continue;
    std::string response;
    const bool close = vantrel::HandleRequest(f.server, f.key, f.context, request, response);
    if (response.size() > vantrel::kConnectionBufferSize || response.rfind("RTSP/1.0 ", 0) != 0) std::abort();
    if (f.table.Size() > 1) std::abort();  // one connection, one record
    if (close) break;
  }
  return 0;
}
