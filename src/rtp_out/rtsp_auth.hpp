#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// Digest (RFC 2617 without quality of protection, i.e. the RFC 2069
// computation, MD5) and Basic helpers of the RTSP client and the internal
// server. Texts are bytes as the program holds them; no conversion.

// The realm the internal server names in its Digest challenge and uses in A1.
inline constexpr const char* kServerRealm = "Climafs-MU Tgsvbq";

// Md5Hex(Md5Hex(a1) ":" nonce ":" Md5Hex(a2)).
std::string DigestResponse(std::string_view a1, std::string_view a2, std::string_view nonce);

// The client's Authorization header line (with CR LF) for method, or the
// empty text when user, password, realm or nonce is empty. uri is the base
// request URL (also for SETUP, whose request line adds "/trackID=1").
std::string DigestAuthorizationLine(std::string_view method, std::string_view user, std::string_view password,
                                    std::string_view realm, std::string_view nonce, std::string_view uri);

// Server side: reads username, response and uri from the first
// "Authorization: Digest" header of a request (header name and scheme in any
// case; values as received). Outputs not found stay unchanged.
void ParseDigestAuthorization(std::string_view request, std::string& username, std::string& response, std::string& uri);

// Server side: the token of an "Authorization: Basic" header, up to the CR
// (or LF, or the end of the text) that ends its line; unchanged when absent.
void ParseBasicAuthorization(std::string_view request, std::string& token);

// A fresh server nonce: Md5Hex of 16 random bytes (may throw
// RandomSourceError).
std::string MakeNonce();

// The server's Digest check for DESCRIBE: the user must match exactly and the
// response must equal DigestResponse(user ":" realm ":" password,
// "DESCRIBE:" uri, nonce).
bool CheckServerDigest(std::string_view configuredUser, std::string_view configuredPassword, std::string_view nonce,
                       std::string_view username, std::string_view response, std::string_view uri);

// The token a Basic listener must send: Base64(user ":" password).
std::string ExpectedBasicToken(std::string_view user, std::string_view password);

}  // namespace vantrel
