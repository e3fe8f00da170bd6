#include "rtp_out/server_request.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/text_codec.hpp"

namespace vantrel {

namespace {

std::string NowDateLine() {
  const auto now = std::chrono::system_clock::now();
  return DateLine(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

std::string HexUpperNoZeros(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

// "rtsp://" address [":" port] "/" name, the prefix of our stream's URLs.
std::string StreamUrl(const ServerState& server, const std::string& address, bool withPort) {
  std::string url = "rtsp://";
  url.append(address);
  if (withPort) url.append(":").append(std::to_string(server.listenPort));
  url.append("/").append(server.config.streamName);
  return url;
}

// Responses. c is the CSeq value as parsed.
std::string BadRequest() { return std::string("RTSP/1.0 400 Bad Request\r\nAllow: ") + kServerAllow + "\r\n\r\n"; }
std::string UnrecognizedProtocol() {
  return std::string("RTSP/1.0 400 Unregconized Protocol\r\nAllow: ") + kServerAllow + "\r\n\r\n";
}
std::string NotFound(const std::string& c) { return "RTSP/1.0 404 Stream Not Found\r\nCSeq: " + c + "\r\n\r\n"; }
std::string NotAllowed(const std::string& c) {
  return "RTSP/1.0 405 Method Not Allowed\r\nCSeq: " + c + "\r\nAllow: " + kServerAllow + "\r\n\r\n";
}
std::string UnsupportedTransport(const std::string& c) {
  return "RTSP/1.0 461 Unsupported Transport\r\nCSeq: " + c + "\r\n" + NowDateLine() + "\r\n";
}
std::string TooLarge(const std::string& c) {
  return "RTSP/1.0 500 Internal Server Error\r\nCSeq: " + c + "\r\n" + NowDateLine() + "\r\n";
}
std::string OptionsResponse(const std::string& c) {
  return std::string("RTSP/1.0 200 OK\r\nServer: ") + kServerBanner + "\r\nCSeq: " + c + "\r\nPublic: " + kServerAllow +
         "\r\n\r\n";
}
std::string DescribeResponse(const ServerState& server, const std::string& address, const std::string& c) {
  return "RTSP/1.0 200 OK\r\nCSeq: " + c + " \r\nServer: " + kServerBanner + "\r\n" + NowDateLine() +
         "Content-Base: " + StreamUrl(server, address, true) +
         "/\r\nContent-Type: application/sdp\r\nCache-Control: no-cache\r\nContent-Length: " +
         std::to_string(server.serverDescription.size()) + "\r\n\r\n" + server.serverDescription;
}
std::string SetupResponse(const ServerState& server, const std::string& address, const std::string& c, std::uint32_t id,
                          std::uint16_t rtp, std::uint16_t rtcp, int track) {
  const std::size_t first = track == 1 ? 0 : 2;
  return "RTSP/1.0 200 OK\r\nCSeq: " + c + "\r\nServer: " + kServerBanner + "\r\n" + NowDateLine() +
         "Cache-Control: no-cache\r\nSession: " + std::to_string(id) +
         "\r\nTransport: RTP/AVP;unicast;client_port=" + std::to_string(rtp) + "-" + std::to_string(rtcp) +
         ";server_port=" + std::to_string(server.serverPorts[first]) + "-" +
         std::to_string(server.serverPorts[first + 1]) + ";mode=play;source=" + address +
         ";ssrc=" + HexUpperNoZeros(server.ssrc) + "\r\n\r\n";
}
std::string PlayResponse(const ServerState& server, const std::string& address, const std::string& c,
                         std::uint32_t id) {
  // The URL names the port only when it is not the RTSP default, so the
  // usual case reads as it always has.
  return "RTSP/1.0 200 OK\r\nCSeq: " + c + "\r\nServer: " + kServerBanner + "\r\n" + NowDateLine() +
         "Range: npt=0-\r\nSession: " + std::to_string(id) +
         "\r\nRTP-Info: url=" + StreamUrl(server, address, server.listenPort != 554) + "\r\n\r\n";
}
std::string PauseResponse(const std::string& c, std::uint32_t id) {
  return "RTSP/1.0 200 OK\r\nCSeq: " + c + "\r\n" + NowDateLine() + "Session: " + std::to_string(id) + "\r\n\r\n";
}
std::string TeardownResponse(const std::string& c) {
  return "RTSP/1.0 200 OK\r\nCSeq: " + c + "\r\n" + NowDateLine() + "\r\n";
}

std::string PeerText(const sockaddr_in& peer) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

void Tell(const ServerState& server, AudienceEvent event, const ConnectionKey& connection) {
  if (server.config.audience) server.config.audience(event, PeerText(connection.peer));
}

// The address our URLs name: the one this connection reached us on, which
// the player can certainly reach again (this computer's first address may
// be a loopback alias such as 127.0.1.1, useless to a player elsewhere);
// the configured host address when the connection's is not known.
std::string UrlAddress(const ServerState& server, const ConnectionKey& connection) {
  if (connection.local.sin_family != AF_INET || connection.local.sin_addr.s_addr == htonl(INADDR_ANY))
    return server.config.hostAddress;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &connection.local.sin_addr, text, sizeof text) == nullptr) return server.config.hostAddress;
  return text;
}

sockaddr_in WithPort(const sockaddr_in& peer, std::uint16_t port) {
  sockaddr_in a = peer;
  a.sin_port = htons(port);
  return a;
}

// The last path segment of the request URL, taken from the request as
// received: back from the "RTSP/1.0" of the request line to the nearest "/",
// then up to the next space. False when there is none or it is too long for
// the 260-byte field it was always held in.
bool LastPathSegment(std::string_view request, std::string_view lower, std::string& segment) {
  const std::size_t version = lower.find("rtsp/1.0");
  if (version == std::string_view::npos || version == 0) return false;
  const std::size_t slash = request.rfind('/', version - 1);
  if (slash == std::string_view::npos) return false;
  std::size_t end = request.find(' ', slash + 1);
  if (end == std::string_view::npos) end = request.size();
  if (end - slash - 1 > 259) return false;
  segment.assign(request.substr(slash + 1, end - slash - 1));
  return true;
}

// The method token at the start of the request.
std::string_view MethodOf(std::string_view request) {
  const std::size_t end = request.find_first_of(" \t\r\n");
  return request.substr(0, end == std::string_view::npos ? request.size() : end);
}

bool IsMethod(std::string_view method, std::string_view name) {
  return method.size() == name.size() && StartsWithNoCase(method, name);
}

bool HandleSetup(ServerState& server, const std::string& address, ConnectionContext& context, std::string_view lower,
                 const std::string& cseq, std::string& response) {
  int track = FindTrack(lower, server.config.hostAddress, server.config.streamName, server.listenPort);
  if (track == 0 && address != server.config.hostAddress)
    track = FindTrack(lower, address, server.config.streamName, server.listenPort);
  if (track == 0) {
    response = NotFound(cseq);
    return true;
  }
  const ClientPorts ports = ParseClientPorts(lower);
  if (!ports.found) {
    response = lower.find("tcp") != std::string_view::npos ? UnsupportedTransport(cseq) : BadRequest();
    return true;
  }
  if (track == 1) {
    context.clientPorts[0] = ports.rtp;
    context.clientPorts[1] = ports.rtcp;
    context.sessionId = ++server.sessionCounter;
  } else {
    context.clientPorts[2] = ports.rtp;
    context.clientPorts[3] = ports.rtcp;
  }
  response = SetupResponse(server, address, cseq, context.sessionId, ports.rtp, ports.rtcp, track);
  return false;
}

}  // namespace

const char* AudienceEventText(AudienceEvent event) {
  switch (event) {
    case AudienceEvent::kConnected:
      return "Player connected";
    case AudienceEvent::kStarted:
      return "Player started";
    case AudienceEvent::kPaused:
      return "Player paused";
    case AudienceEvent::kLeft:
      return "Player left";
    case AudienceEvent::kRefused:
      return "Player refused (wrong user name or password)";
  }
  return "Player";
}

std::string DateLine(std::int64_t unixSeconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "Date: %s, %s %02d %04d %02d:%02d:%02d GMT\r\n", kDays[tm.tm_wday % 7],
                kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

bool ParseCSeq(std::string_view lower, std::string& value) {
  value.clear();
  const std::size_t at = lower.find("cseq:");
  if (at == std::string_view::npos) return false;
  for (std::size_t i = at + 5; i < lower.size(); ++i) {
    const char c = lower[i];
    if (c == '\r' || c == '\n') break;
    if (c == ' ') continue;
    value.push_back(c);
    if (value.size() > 15) {
      value.clear();
      return false;
    }
  }
  return !value.empty();
}

int FindTrack(std::string_view lower, std::string_view hostAddress, std::string_view streamName,
              std::uint16_t listenPort) {
  const std::string host = AsciiLower(hostAddress);
  const std::string name = AsciiLower(streamName);
  for (int track = 1; track <= 2; ++track) {
    std::string tail = name;
    tail.append("/trackid=").append(std::to_string(track));
    // "rtsp://" address [":554" | ":" port | ""] "/" name "/trackid=" track
    for (const std::string& port :
         {std::string(":554"), std::string(":").append(std::to_string(listenPort)), std::string()}) {
      std::string form = "rtsp://";
      form.append(host).append(port).append("/").append(tail);
      if (lower.find(form) != std::string_view::npos) return track;
    }
  }
  return 0;
}

ClientPorts ParseClientPorts(std::string_view lower) {
  ClientPorts result;
  constexpr std::size_t kReach = 4095;
  const std::size_t key = lower.find("client_port");
  if (key == std::string_view::npos) return result;
  const std::size_t from = key + 11;
  const std::size_t equals = lower.find('=', from);
  if (equals == std::string_view::npos || equals - from > kReach) return result;
  // A decimal number as a 16-bit port; anything else is no port at all.
  auto number = [&](std::size_t pos, std::uint16_t& out, std::size_t& end) {
    unsigned long v = 0;
    while (pos < lower.size() && lower[pos] == ' ') ++pos;
    end = pos;
    while (end < lower.size() && std::isdigit(static_cast<unsigned char>(lower[end])) && v <= 65535)
      v = v * 10 + static_cast<unsigned long>(lower[end++] - '0');
    if (end == pos || v > 65535) return false;
    out = static_cast<std::uint16_t>(v);
    return true;
  };
  std::size_t end = 0;
  if (!number(equals + 1, result.rtp, end)) return result;
  const std::size_t dash = lower.find('-', end);
  if (dash == std::string_view::npos || dash - end > kReach) return result;
  std::size_t end2 = 0;
  if (!number(dash + 1, result.rtcp, end2)) return result;
  result.found = true;
  return result;
}

bool HandleRequest(ServerState& server, const ConnectionKey& connection, ConnectionContext& context,
                   std::string_view received, std::string& response) {
  response.clear();
  // The text ends at its first NUL, and only the first request counts.
  std::string_view request = received.substr(0, received.find('\0'));
  if (const std::size_t end = request.find("\r\n\r\n"); end != std::string_view::npos)
    request = request.substr(0, end + 4);
  const std::string lower = AsciiLower(request);

  bool close = false;
  std::string cseq;
  if (lower.find("rtsp/1.0") == std::string::npos) {
    response = UnrecognizedProtocol();
    close = true;
  } else if (!ParseCSeq(lower, cseq)) {
    response = BadRequest();
    close = true;
  } else if (server.connectionCount.load() > kMaxConnections) {
    response = NotFound(cseq);
    close = true;
  } else {
    bool realMedia = false;
    if (const std::size_t agent = lower.find("user-agent:"); agent != std::string::npos && agent + 12 <= request.size())
      realMedia = StartsWithNoCase(request.substr(agent + 12), "realmedia");

    const std::string address = UrlAddress(server, connection);
    const std::string_view method = MethodOf(request);
    if (IsMethod(method, "OPTIONS")) {
      response = OptionsResponse(cseq);
    } else if (IsMethod(method, "DESCRIBE")) {
      if (CheckDescribeCredentials(server, context, request, lower, realMedia, cseq, response)) {
        std::string segment;
        if (LastPathSegment(request, lower, segment) && AsciiLower(segment) == AsciiLower(server.config.streamName)) {
          response = DescribeResponse(server, address, cseq);
        } else {
          response = NotFound(cseq);
          close = true;
        }
      } else if (lower.find("\nauthorization:") != std::string::npos && response.find(" 401 ") != std::string::npos) {
        // Credentials given and refused (the first challenge is no refusal).
        Tell(server, AudienceEvent::kRefused, connection);
      }
    } else if (IsMethod(method, "SETUP")) {
      close = HandleSetup(server, address, context, lower, cseq, response);
    } else if (IsMethod(method, "PLAY")) {
      const bool known = server.listeners->SetPaused(connection.socket, false);
      response = PlayResponse(server, address, cseq, context.sessionId);
      if (!known) {
        ListenerRecord record;
        record.socket = connection.socket;
        record.track1Rtp = WithPort(connection.peer, context.clientPorts[0]);
        record.track1Rtcp = WithPort(connection.peer, context.clientPorts[1]);
        record.track2Rtp = WithPort(connection.peer, context.clientPorts[2]);
        record.track2Rtcp = WithPort(connection.peer, context.clientPorts[3]);
        record.sessionId = context.sessionId;
        server.listeners->Add(record);
      }
      Tell(server, AudienceEvent::kStarted, connection);
    } else if (IsMethod(method, "PAUSE") || IsMethod(method, "STOP")) {
      if (server.listeners->SetPaused(connection.socket, true)) Tell(server, AudienceEvent::kPaused, connection);
      response = PauseResponse(cseq, context.sessionId);
    } else if (IsMethod(method, "TEARDOWN")) {
      response = TeardownResponse(cseq);
      close = true;
    } else {
      response = NotAllowed(cseq);
    }
  }
  // The response goes into the connection's buffer; one that would not fit
  // (very long name and description texts) is refused instead.
  if (response.size() > kConnectionBufferSize) response = TooLarge(cseq);
  return close;
}

}  // namespace vantrel
