/*
 * Decides whether a request may reach the stream when the server's authFlag is set. RealMedia
 * players are checked against a stored Basic token, and all other players by Digest against a
 * nonce issued on the same connection. CheckCredentials returns true to go on with the request.
 * Otherwise it returns false with a 401 or 500 response ready, and it sets refused when
 * credentials were sent but wrong. ParseDigestParams splits the Authorization header into the
 * compared fields, and Challenge stores each new nonce and its issue time in the ConnectionContext
 * for the next request.
 */
#include <ctime>

#include "core/random_source.hpp"
#include "core/text_codec.hpp"
#include "rtp_out/rtsp_auth.hpp"
#include "rtp_out/server_request.hpp"

namespace vantrel {

namespace {

// stale=true signals that the credentials were right and only the nonce has to be renewed.
std::string DigestChallenge(const std::string& cseq, const std::string& nonce, bool stale) {
  return "RTSP/1.0 401 Unauthorized\r\nCSeq: " + cseq + "\r\n" + DateLine(std::time(nullptr)) +
         "WWW-Authenticate: Digest realm=\"" + kServerRealm + "\", nonce=\"" + nonce + "\"" +
         (stale ? ", stale=true" : "") + "\r\n\r\n";
}

std::string BasicChallenge(const std::string& cseq) {
  return std::string("RTSP/1.0 401 Unauthorized\r\nServer: ") + kServerBanner + "\r\nCseq: " + cseq +
         "\r\nWWW-Authenticate: Basic realm=\"" + kServerRealm + "\"\r\n\r\n";
}

// Every challenge carries a fresh nonce, bound to this connection.
bool Challenge(ConnectionContext& context, const std::string& cseq, bool stale, std::string& response) {
  // Always returns false, so callers can return it directly as "do not proceed". If no nonce can
  // be made, the old one is cleared, so no Digest answer can match until a later challenge
  // succeeds, and a 500 goes out instead of a 401.
  try {
    context.nonce = MakeNonce();
  } catch (const RandomSourceError&) {
    context.nonce.clear();
    response = "RTSP/1.0 500 Internal Server Error\r\nCSeq: " + cseq + "\r\n" + DateLine(std::time(nullptr)) + "\r\n";
    return false;
  }
  // The issue time that CheckCredentials compares against nonceLifetimeMs.
  context.nonceIssuedMs = SteadyMs();
  response = DigestChallenge(cseq, context.nonce, stale);
  return false;
}

// Constant-time comparison of two texts of known length.
bool SameText(std::string_view a, std::string_view b) {
  // A length mismatch returns at once; for equal lengths every byte difference is ORed in, with no
  // early exit at the first mismatch.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// Returns false when the scheme is not "Digest" followed by a space or tab, when a name lacks "=",
// or when a quoted value is never closed. Unknown names are parsed and dropped, and a repeated
// name keeps its last value. Fields the header never mentions keep whatever params held before.
bool ParseDigestParams(std::string_view value, DigestParams& params) {
  std::size_t pos = 0;
  while (pos < value.size() && value[pos] == ' ') ++pos;
  // The scheme word is matched case-insensitively; the size test keeps the seventh-byte check
  // inside the text when the header is only "Digest".
  if (!StartsWithNoCase(value.substr(pos), "digest") || value.size() < pos + 7 ||
      (value[pos + 6] != ' ' && value[pos + 6] != '\t'))
    return false;
  pos += 7;
  while (pos < value.size()) {
    while (pos < value.size() && (value[pos] == ' ' || value[pos] == ',' || value[pos] == '\t')) ++pos;
    if (pos >= value.size()) break;
    const std::size_t eq = value.find('=', pos);
    if (eq == std::string_view::npos) return false;
    // Names are lowercased and trailing spaces trimmed, so "Nonce =" fills nonce.
    std::string name = AsciiLower(value.substr(pos, eq - pos));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    pos = eq + 1;
    while (pos < value.size() && value[pos] == ' ') ++pos;
    std::string text;
    if (pos < value.size() && value[pos] == '"') {
      ++pos;
      bool closed = false;
      while (pos < value.size()) {
        const char c = value[pos++];
        // A backslash keeps the following byte literally; a backslash as the last byte leaves the
        // value unclosed, so parsing fails.
        if (c == '\\' && pos < value.size()) {
          text.push_back(value[pos++]);
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          text.push_back(c);
        }
      }
      if (!closed) return false;
    } else {
      // An unquoted value runs to the next comma or the end, with trailing spaces trimmed (leading
      // ones were skipped above).
      const std::size_t end = value.find(',', pos);
      text.assign(value.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
      while (!text.empty() && text.back() == ' ') text.pop_back();
      pos = end == std::string_view::npos ? value.size() : end;
    }
    if (name == "username")
      params.username = text;
    else if (name == "realm")
      params.realm = text;
    else if (name == "nonce")
      params.nonce = text;
    else if (name == "uri")
      params.uri = text;
    else if (name == "response")
      params.response = text;
  }
  return true;
}

bool CheckCredentials(ServerState& server, ConnectionContext& context, const RtspMessage& request, bool realMedia,
                      const std::string& cseq, std::string& response, bool& refused) {
  refused = false;
  // With authentication off every request passes and refused stays false.
  if (!server.authFlag) return true;
  const std::string* authorization = request.Header("Authorization");
  if (realMedia) {
    // RealMedia players only speak Basic: the credentials come with every
    // request.
    if (authorization != nullptr && StartsWithNoCase(*authorization, "basic ")) {
      // Skips "basic " (six bytes), trims spaces at both ends, then compares with basicToken.
      std::string_view token = std::string_view(*authorization).substr(6);
      while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
      while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
      if (SameText(token, server.basicToken)) return true;
    }
    // A request with no Authorization header is challenged without counting as refused; a wrong
    // one counts.
    refused = authorization != nullptr;
    response = BasicChallenge(cseq);
    return false;
  }
  DigestParams params;
  // A missing or unparsable Digest header gets a fresh nonce; an unparsable one also counts as
  // refused.
  if (authorization == nullptr || !ParseDigestParams(*authorization, params)) {
    refused = authorization != nullptr;
    return Challenge(context, cseq, false, response);
  }
  // The answer counts only for the nonce this connection was given, for
  // this request's method and URI, and for the right user and password.
  const std::string a1 = server.config.user + ":" + kServerRealm + ":" + server.config.password;
  // An empty context nonce means none was issued, or making one failed, so nothing matches. The
  // uri must equal the request line's URI, and the expected response uses this request's method.
  // The realm the player sent is not compared; a1 always uses kServerRealm.
  const bool right = !context.nonce.empty() && SameText(params.nonce, context.nonce) && params.uri == request.uri &&
                     params.username == server.config.user &&
                     SameText(params.response, DigestResponse(a1, request.method + ":" + params.uri, params.nonce));
  // A wrong answer replaces the nonce, so each failed try has to use the new one.
  if (!right) {
    refused = true;
    return Challenge(context, cseq, false, response);
  }
  // Age is checked only after the answer proved right, so an old nonce with wrong credentials is
  // reported as refused, not stale.
  if (SteadyMs() - context.nonceIssuedMs > server.config.timeouts.nonceLifetimeMs) {
    // Right, but with a nonce too old: the player answers the new one.
    return Challenge(context, cseq, true, response);
  }
  return true;
}

}  // namespace vantrel
