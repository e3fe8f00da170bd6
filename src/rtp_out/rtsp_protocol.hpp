#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// The RTSP client's requests and response parsing as functions of bytes.

// How the push is started after ANNOUNCE. kReceive: SETUP with
// "mode=receive", then PLAY (the form a Darwin-style server expects).
// kRecord: SETUP with "mode=record", then RECORD (RFC 2326 section 10.11),
// what most other servers expect from a pushing client.
enum class PushForm { kReceive, kRecord };

inline constexpr const char* kUserAgentLine = "User-Agent: Halvern VANTREL-PC\r\n";

// "Transport: RTP/AVP/TCP;unicast;mode=receive;interleaved=c-(c+1)\r\n"
// (mode=record for the record form).
std::string BuildTransportLine(int channel, PushForm form);
std::string BuildAnnounceRequest(const std::string& url, unsigned cseq, const std::string& authorization,
                                 const std::string& description);
std::string BuildSetupRequest(const std::string& url, unsigned cseq, const std::string& transportLine,
                              const std::string& authorization);
// PLAY (with "Range: npt=0.000-") or, for the record form, RECORD (no Range).
std::string BuildStartRequest(PushForm form, const std::string& url, unsigned cseq, const std::string& sessionId,
                              const std::string& authorization);
// "OPTIONS url RTSP/1.0", CSeq and User-Agent: asks the server what it offers.
std::string BuildOptionsRequest(const std::string& url, unsigned cseq);
std::string BuildTeardownRequest(const std::string& url, unsigned cseq, const std::string& sessionId,
                                 const std::string& authorization);

// Splits a response header block into its lines: a line ends at the first CR
// or LF (a CR LF pair counts once); the block ends at the first empty line.
std::vector<std::string_view> SplitResponseLines(std::string_view block);

// The first number after the first word of the status line.
std::optional<int> ParseStatusCode(std::string_view statusLine);

// "WWW-Authenticate: Digest realm=\"R\", nonce=\"N\"" at the start of the
// line (exact case). True with realm and nonce set when it matches.
bool ParseDigestChallenge(std::string_view line, std::string& realm, std::string& nonce);

// "Session: <id>[;...]": the id as text (any length), up to ";" or the end.
bool ParseSessionLine(std::string_view line, std::string& id);

struct TransportInfo {
  std::uint16_t serverPort = 0;
  std::string source;
  std::uint8_t channel0 = 255;
  std::uint8_t channel1 = 255;
};
// A "Transport: " line (prefix in any case). True when a server port or an
// interleaved channel pair was found; the values go into info.
bool ParseTransport(std::string_view line, TransportInfo& info);

struct RtpInfo {
  std::uint32_t trackId = 0;
  std::uint16_t seq = 0;
  std::uint32_t rtpTime = 0;
};
// A "RTP-Info: " line (prefix in any case). True as soon as the prefix
// matches; recognised parts fill info.
bool ParseRtpInfo(std::string_view line, RtpInfo& info);

// A response head (status line and header lines) longer than this fails the
// step: a server that never ends its head cannot hold the client.
inline constexpr std::size_t kResponseLimit = 9999;

// True when the value of a "Public" header ("OPTIONS, ANNOUNCE, RECORD")
// names the method (any case).
bool PublicOffers(std::string_view publicValue, std::string_view method);

}  // namespace vantrel
