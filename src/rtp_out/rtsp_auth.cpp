/*
 * Builds and checks the Digest and Basic credentials of RTSP requests for both the client and the
 * internal server. On the client side, the user, realm, password, method and URI are hashed
 * through DigestResponse into one Authorization line. On the server side, ParseDigestAuthorization
 * takes username, response and uri from a received request, MakeNonce makes the nonce, and
 * CheckServerDigest recomputes the hash to compare. The Basic pair reads the raw token from a
 * request and builds the expected one, so the two can be compared as plain text.
 */
#include "rtp_out/rtsp_auth.hpp"

#include <cctype>
#include <cstdint>

#include "core/random_source.hpp"
#include "core/text_codec.hpp"

namespace vantrel {

namespace {

// One name="value" (value of at least one character) or name="" at the start
// of text. False when neither form matches.
bool ReadParameter(std::string_view text, std::string& name, std::string& value) {
  // The name is everything before the first '=', so any leading characters stay part of it; text
  // that begins with '=' has no name and fails.
  const auto eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  name.assign(text.substr(0, eq));
  std::string_view rest = text.substr(eq + 1);
  // Only quoted values are accepted; an unquoted value ends the parse of the whole header.
  if (rest.empty() || rest.front() != '"') return false;
  rest.remove_prefix(1);
  const auto close = rest.find('"');
  if (close == std::string_view::npos) return false;
  value.assign(rest.substr(0, close));  // empty for the name="" form
  return true;
}

}  // namespace

std::string DigestResponse(std::string_view a1, std::string_view a2, std::string_view nonce) {
  // Both halves are hashed first, then their hex texts are joined around the nonce and hashed
  // again; no qop, cnonce or nc take part.
  const std::string inner = Md5Hex(a1) + ":" + std::string(nonce) + ":" + Md5Hex(a2);
  return Md5Hex(inner);
}

std::string DigestAuthorizationLine(std::string_view method, std::string_view user, std::string_view password,
                                    std::string_view realm, std::string_view nonce, std::string_view uri) {
  // An empty line lets the first request go out without credentials before any challenge is known.
  if (user.empty() || password.empty() || realm.empty() || nonce.empty()) return {};
  const std::string a1 = std::string(user) + ":" + std::string(realm) + ":" + std::string(password);
  const std::string a2 = std::string(method) + ":" + std::string(uri);
  std::string line = "Authorization: Digest username=\"";
  line += user;
  line += "\", realm=\"";
  line += realm;
  line += "\", nonce=\"";
  line += nonce;
  line += "\", uri=\"";
  line += uri;
  line += "\", response=\"";
  line += DigestResponse(a1, a2, nonce);
  line += "\"\r\n";
  return line;
}

void ParseDigestAuthorization(std::string_view request, std::string& username, std::string& response,
                              std::string& uri) {
  const std::string lower = AsciiLower(request);
  std::size_t pos = lower.find("authorization:");
  if (pos == std::string::npos) return;
  constexpr std::string_view kHeader = "authorization: digest ";
  while (pos < request.size() && !StartsWithNoCase(request.substr(pos), kHeader)) ++pos;
  if (pos >= request.size()) return;
  pos += kHeader.size();

  std::string name, value;
  while (pos < request.size()) {
    name.clear();
    value.clear();
    if (!ReadParameter(request.substr(pos), name, value)) return;
    if (name == "username") {
      username = value;
    } else if (name == "response") {
      response = value;
    } else if (name == "uri") {
      uri = value;
    }
    // Skips the name, the '=' and the two quotes: for uri="x" that is 3 + 1 + 3 = 7 bytes.
    pos += name.size() + value.size() + 3;
    while (pos < request.size() && (request[pos] == ',' || request[pos] == ' ')) ++pos;
    // A line end after a parameter ends the header; parameters with other names are read and
    // skipped.
    if (pos >= request.size() || request[pos] == '\r' || request[pos] == '\n') return;
  }
}

void ParseBasicAuthorization(std::string_view request, std::string& token) {
  const std::string lower = AsciiLower(request);
  const std::size_t pos = lower.find("authorization: basic");
  if (pos == std::string::npos) return;
  // The match "authorization: basic" is 20 bytes, plus the one space before the token, so the
  // token starts 21 bytes past the match.
  const std::size_t start = pos + 21;
  // A header that ends right after "basic" leaves no room for a token, and the token is cleared.
  if (start > request.size()) {
    token.clear();
    return;
  }
  const std::size_t end = request.find_first_of("\r\n", start);
  token.assign(request.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
}

std::string MakeNonce() {
  RandomSource random;
  std::uint8_t bytes[16];
  random.fill(bytes, sizeof bytes);
  // Hashing 16 random bytes gives a 32-character hex nonce.
  return Md5Hex(bytes, sizeof bytes);
}

bool CheckServerDigest(std::string_view configuredUser, std::string_view configuredPassword, std::string_view nonce,
                       std::string_view username, std::string_view response, std::string_view uri) {
  if (username != configuredUser) return false;
  const std::string a1 =
      std::string(configuredUser) + ":" + std::string(kServerRealm) + ":" + std::string(configuredPassword);
  // Only the DESCRIBE form is checked, using the uri taken from the client's Authorization header.
  const std::string a2 = "DESCRIBE:" + std::string(uri);
  return response == DigestResponse(a1, a2, nonce);
}

std::string ExpectedBasicToken(std::string_view user, std::string_view password) {
  return Base64Encode(std::string(user) + ":" + std::string(password));
}

}  // namespace vantrel
