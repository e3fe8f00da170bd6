/*
 * Builds the text of the RTSP client's requests and reads single fields out of response lines.
 * Each builder joins CRLF-ended lines and closes its head with an empty line; ANNOUNCE follows it
 * with the SDP description. The authorization and transport arguments are inserted verbatim, so
 * they must be empty or end in CRLF themselves. The readers take lines as SplitResponseLines cuts
 * them and match fixed prefixes. They split parameters with SplitParts and read numbers with
 * LeadingNumber.
 */
#include "rtp_out/rtsp_protocol.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/text_codec.hpp"

namespace vantrel {

namespace {

// Exact case; substr clamps, so a text shorter than the prefix simply fails.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Leading decimal digits as an unsigned number (scanf's %u without sign).
template <typename T>
bool LeadingNumber(std::string_view text, T& out) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  T value{};
  // For the unsigned types used here, from_chars takes no sign and stops at the first non-digit.
  // "5004-5005" gives 5004, while "70000" for a uint16_t is out of range and leaves out unchanged.
  const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  if (ec != std::errc()) return false;
  out = value;
  return true;
}

std::vector<std::string_view> SplitParts(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find(';', pos);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    // Empty parts are dropped and none is trimmed: "a;;b;" gives "a" and "b".
    if (stop > pos) parts.push_back(text.substr(pos, stop - pos));
    pos = stop + 1;
  }
  return parts;
}

}  // namespace

std::string BuildTransportLine(int channel, PushForm form) {
  return std::string("Transport: RTP/AVP/TCP;unicast;mode=") + (form == PushForm::kRecord ? "record" : "receive") +
         ";interleaved=" + std::to_string(channel) + "-" + std::to_string(channel + 1) + "\r\n";
}

std::string BuildAnnounceRequest(const std::string& url, unsigned cseq, const std::string& authorization,
                                 const std::string& description) {
  // Authorization sits before Content-length, whose value is the description's byte count; the
  // description follows the empty line as the body.
  return "ANNOUNCE " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\nContent-Type: application/sdp\r\n" +
         authorization + "Content-length: " + std::to_string(description.size()) + "\r\n\r\n" + description;
}

std::string BuildSetupRequest(const std::string& url, unsigned cseq, const std::string& transportLine,
                              const std::string& authorization) {
  return "SETUP " + url + "/trackID=1 RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + transportLine +
         authorization + kUserAgentLine + "\r\n";
}

std::string BuildStartRequest(PushForm form, const std::string& url, unsigned cseq, const std::string& sessionId,
                              const std::string& authorization) {
  std::string r = (form == PushForm::kRecord ? "RECORD " : "PLAY ") + url +
                  " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\nSession: " + sessionId + "\r\n";
  if (form == PushForm::kReceive) r += "Range: npt=0.000-\r\n";
  return r + authorization + kUserAgentLine + "\r\n";
}

std::string BuildOptionsRequest(const std::string& url, unsigned cseq) {
  return "OPTIONS " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + kUserAgentLine + "\r\n";
}

std::string BuildTeardownRequest(const std::string& url, unsigned cseq, const std::string& sessionId,
                                 const std::string& authorization) {
  return "TEARDOWN " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\nSession: " + sessionId + "\r\n" +
         authorization + kUserAgentLine + "\r\n";
}

std::vector<std::string_view> SplitResponseLines(std::string_view block) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < block.size() && block[pos] != '\0') {
    const std::size_t end = block.find_first_of(std::string_view("\r\n\0", 3), pos);
    const std::size_t stop = end == std::string_view::npos ? block.size() : end;
    // "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n" yields two lines; the third break finds a CR at once
    // and stops here.
    if (stop == pos) break;  // an empty line ends the block
    lines.push_back(block.substr(pos, stop - pos));
    if (stop >= block.size() || block[stop] == '\0') break;
    pos = stop + 1;
    // Only CR followed by LF is one break. LF then CR is two, and the second ends the block as an
    // empty line.
    if (pos < block.size() && block[pos] == '\n' && block[stop] == '\r') ++pos;
  }
  return lines;
}

std::optional<int> ParseStatusCode(std::string_view statusLine) {
  std::size_t i = 0;
  while (i < statusLine.size() && std::isspace(static_cast<unsigned char>(statusLine[i]))) ++i;
  while (i < statusLine.size() && !std::isspace(static_cast<unsigned char>(statusLine[i]))) ++i;
  // i == 0 means an empty line; i at the end means a line with nothing after its first word.
  if (i == 0 || i >= statusLine.size()) return std::nullopt;
  std::string_view rest = statusLine.substr(i);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  std::size_t start = 0;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) start = 1;
  int value = 0;
  const auto [ptr, ec] = std::from_chars(rest.data() + start, rest.data() + rest.size(), value);
  if (ec != std::errc()) return std::nullopt;
  // "RTSP/1.0 401 Unauthorized" gives 401. A leading '-' is skipped for from_chars and put back,
  // so "RTSP/1.0 -5" gives -5. No digits, or an overflow, give nullopt before rest[0] is read.
  return rest[0] == '-' ? -value : value;
}

bool ParseDigestChallenge(std::string_view line, std::string& realm, std::string& nonce) {
  constexpr std::string_view kPrefix = "WWW-Authenticate: Digest realm=\"";
  if (!StartsWith(line, kPrefix)) return false;
  std::string_view rest = line.substr(kPrefix.size());
  const auto realmEnd = rest.find('"');
  // The match is exact in case and spacing; the realm must be non-empty and holds no quote.
  if (realmEnd == 0 || realmEnd == std::string_view::npos) return false;
  const std::string_view r = rest.substr(0, realmEnd);
  rest.remove_prefix(realmEnd);
  constexpr std::string_view kMiddle = "\", nonce=\"";
  if (!StartsWith(rest, kMiddle)) return false;
  rest.remove_prefix(kMiddle.size());
  const auto nonceEnd = rest.find('"');
  // The nonce is taken up to the next quote or the end of the line.
  const std::string_view n = rest.substr(0, nonceEnd);
  if (n.empty()) return false;
  realm.assign(r);
  nonce.assign(n);
  return true;
}

bool ParseSessionLine(std::string_view line, std::string& id) {
  constexpr std::string_view kPrefix = "Session:";
  if (!StartsWith(line, kPrefix)) return false;
  std::string_view rest = line.substr(kPrefix.size());
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  // "Session: 12345;timeout=60" gives "12345"; spaces just before ';' stay in the id.
  const std::string_view value = rest.substr(0, rest.find(';'));
  if (value.empty()) return false;
  id.assign(value);
  return true;
}

bool ParseTransport(std::string_view line, TransportInfo& info) {
  constexpr std::string_view kPrefix = "Transport: ";
  if (!StartsWithNoCase(line, kPrefix)) return false;
  bool found = false;
  // Later parts overwrite earlier ones, and info fields absent from the line keep what the caller
  // put there.
  for (std::string_view part : SplitParts(line.substr(kPrefix.size()))) {
    if (StartsWith(part, "server_port=")) {
      std::uint16_t port = 0;
      if (LeadingNumber(part.substr(12), port)) {
        info.serverPort = port;
        found = true;
      }
    } else if (StartsWithNoCase(part, "source=")) {
      info.source.assign(part.substr(7));
    } else if (StartsWith(part, "interleaved=")) {
      std::string_view range = part.substr(12);
      unsigned a = 0, b = 0;
      const auto dash = range.find('-');
      // Both numbers and the dash are needed: "interleaved=0-1" sets 0 and 1, and "interleaved=0"
      // is ignored.
      if (dash != std::string_view::npos && LeadingNumber(range.substr(0, dash), a) &&
          LeadingNumber(range.substr(dash + 1), b)) {
        info.channel0 = static_cast<std::uint8_t>(a);
        info.channel1 = static_cast<std::uint8_t>(b);
        found = true;
      }
    }
  }
  return found;
}

bool ParseRtpInfo(std::string_view line, RtpInfo& info) {
  constexpr std::string_view kPrefix = "RTP-Info: ";
  if (!StartsWithNoCase(line, kPrefix)) return false;
  // "RTP-Info: url=trackID=1;seq=17;rtptime=9000" sets 1, 17 and 9000.
  for (std::string_view part : SplitParts(line.substr(kPrefix.size()))) {
    if (StartsWith(part, "url=trackID=") || StartsWith(part, "url=trackid=")) {
      // LeadingNumber's result is ignored, so a part that does not parse leaves its field as it
      // was; only the two spellings trackID and trackid match.
      LeadingNumber(part.substr(12), info.trackId);
    } else if (StartsWith(part, "seq=")) {
      LeadingNumber(part.substr(4), info.seq);
    } else if (StartsWith(part, "rtptime=")) {
      LeadingNumber(part.substr(8), info.rtpTime);
    }
  }
  return true;
}

bool PublicOffers(std::string_view publicValue, std::string_view method) {
  std::size_t pos = 0;
  // The <= lets the item after a trailing comma, or an empty value, be checked too; min turns npos
  // into the end.
  while (pos <= publicValue.size()) {
    const std::size_t end = std::min(publicValue.find(',', pos), publicValue.size());
    std::string_view item = publicValue.substr(pos, end - pos);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.front()))) item.remove_prefix(1);
    while (!item.empty() && std::isspace(static_cast<unsigned char>(item.back()))) item.remove_suffix(1);
    // For "OPTIONS, ANNOUNCE, RECORD" and "record", items are trimmed first, then "RECORD" matches
    // by equal length and the prefix test.
    if (item.size() == method.size() && StartsWithNoCase(item, method)) return true;
    pos = end + 1;
  }
  return false;
}

}  // namespace vantrel
