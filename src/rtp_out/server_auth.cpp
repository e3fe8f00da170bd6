#include <ctime>

#include "core/random_source.hpp"
#include "rtp_out/rtsp_auth.hpp"
#include "rtp_out/server_request.hpp"

namespace vantrel {

namespace {

std::string DigestChallenge(const std::string& cseq, const std::string& nonce) {
  return "RTSP/1.0 401 Unauthorized\r\nCSeq: " + cseq + "\r\n" + DateLine(std::time(nullptr)) +
         "WWW-Authenticate: Digest realm=\"" + kServerRealm + "\", nonce=\"" + nonce + "\"\r\n\r\n";
}

std::string BasicChallenge(const std::string& cseq) {
  return std::string("RTSP/1.0 401 Unauthorized\r\nServer: ") + kServerBanner + "\r\nCseq: " + cseq +
         "\r\nWWW-Authenticate: Basic realm=\"" + kServerRealm + "\"\r\n\r\n";
}

}  // namespace

bool CheckDescribeCredentials(ServerState& server, ConnectionContext& context, std::string_view request,
                              std::string_view /*lowerRequest*/, bool realMedia, const std::string& cseq,
                              std::string& response) {
  if (!server.authFlag) return true;
  if (realMedia) {
    // RealMedia players only speak Basic; "Nonce" marks the challenge sent.
    if (context.nonce.empty()) {
      response = BasicChallenge(cseq);
      context.nonce = "Nonce";
      return false;
    }
    std::string token;
    ParseBasicAuthorization(request, token);
    if (token != server.basicToken) {
      response = BasicChallenge(cseq);
      return false;
    }
    return true;
  }
  if (context.nonce.empty()) {
    try {
      context.nonce = MakeNonce();
    } catch (const RandomSourceError&) {
      response = "RTSP/1.0 500 Internal Server Error\r\nCSeq: " + cseq + "\r\n" + DateLine(std::time(nullptr)) + "\r\n";
      return false;
    }
    response = DigestChallenge(cseq, context.nonce);
    return false;
  }
  std::string username, answer, uri;
  ParseDigestAuthorization(request, username, answer, uri);
  if (!CheckServerDigest(server.config.user, server.config.password, context.nonce, username, answer, uri)) {
    response = DigestChallenge(cseq, context.nonce);
    return false;
  }
  return true;
}

}  // namespace vantrel
