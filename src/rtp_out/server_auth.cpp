#include "rtp_out/server_request.hpp"

namespace vantrel {

bool CheckDescribeCredentials(ServerState& server, ConnectionContext&, std::string_view, std::string_view, bool,
                              const std::string& cseq, std::string& response) {
  if (!server.authFlag) return true;
  // Credentials checks arrive with the shared Digest/Basic helpers.
  response = "RTSP/1.0 404 Stream Not Found\r\nCSeq: " + cseq + "\r\n\r\n";
  return false;
}

}  // namespace vantrel
