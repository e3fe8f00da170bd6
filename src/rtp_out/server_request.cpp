/*
 * Turns one RTSP request on a control connection into its response text and a decision to close
 * the connection. HandleRequest checks the protocol, the CSeq and the connection count, and
 * answers OPTIONS without credentials. Every other method goes through CheckCredentials, then
 * DESCRIBE, SETUP and PLAY/PAUSE/STOP/TEARDOWN are dispatched. Per-connection state lives in
 * ConnectionContext: SETUP creates the session id and stores each track's client ports or
 * channels. PLAY copies that state into a ListenerRecord added to the shared listener table. The
 * byte overload parses raw input first.
 */
#include "rtp_out/server_request.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/random_source.hpp"
#include "core/text_codec.hpp"

namespace vantrel {

namespace {

// The current wall clock in whole Unix seconds, formatted by DateLine.
std::string NowDateLine() {
  const auto now = std::chrono::system_clock::now();
  return DateLine(std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

// Uppercase hex without leading zeros, e.g. 0x00ABC123 gives "ABC123"; 0 gives "0" because the
// loop body runs once.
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
// Unlike the two 400 responses above, these echo the request's CSeq.
std::string NotFound(const std::string& c) { return "RTSP/1.0 404 Stream Not Found\r\nCSeq: " + c + "\r\n\r\n"; }
std::string NotAllowed(const std::string& c) {
  return "RTSP/1.0 405 Method Not Allowed\r\nCSeq: " + c + "\r\nAllow: " + kServerAllow + "\r\n\r\n";
}
std::string UnsupportedTransport(const std::string& c) {
  return "RTSP/1.0 461 Unsupported Transport\r\nCSeq: " + c + "\r\n" + NowDateLine() + "\r\n";
}
std::string MethodNotValid(const std::string& c) {
  return "RTSP/1.0 455 Method Not Valid in This State\r\nCSeq: " + c + "\r\n" + NowDateLine() + "\r\n";
}
std::string SessionNotFound(const std::string& c) {
  return "RTSP/1.0 454 Session Not Found\r\nCSeq: " + c + "\r\n" + NowDateLine() + "\r\n";
}
std::string InternalError(const std::string& c) {
  return "RTSP/1.0 500 Internal Server Error\r\nCSeq: " + c + "\r\n" + NowDateLine() + "\r\n";
}
std::string TooLarge(const std::string& c) {
  return "RTSP/1.0 500 Internal Server Error\r\nCSeq: " + c + "\r\n" + NowDateLine() + "\r\n";
}
std::string OptionsResponse(const std::string& c) {
  return std::string("RTSP/1.0 200 OK\r\nServer: ") + kServerBanner + "\r\nCSeq: " + c + "\r\nPublic: " + kServerAllow +
         "\r\n\r\n";
}
// Content-Base ends in "/" and carries the port, so the description's relative "trackID=1"
// resolves to ".../name/trackID=1", a form FindTrack matches. Content-Length counts the
// description's bytes.
std::string DescribeResponse(const ServerState& server, const std::string& address, const std::string& c) {
  return "RTSP/1.0 200 OK\r\nCSeq: " + c + " \r\nServer: " + kServerBanner + "\r\n" + NowDateLine() +
         "Content-Base: " + StreamUrl(server, address, true) +
         "/\r\nContent-Type: application/sdp\r\nCache-Control: no-cache\r\nContent-Length: " +
         std::to_string(server.serverDescription.size()) + "\r\n\r\n" + server.serverDescription;
}
// Every response naming the session also announces kAnnouncedSessionTimeout.
std::string SessionLine(const std::string& id) {
  return "Session: " + id + ";timeout=" + std::to_string(kAnnouncedSessionTimeout) + "\r\n";
}
std::string SetupResponse(const ServerState& server, const std::string& address, const std::string& c,
                          const std::string& id, const TransportChoice& transport, int track) {
  // Track 1 reports serverPorts 0 and 1, track 2 reports 2 and 3, the order of the output's media
  // ports.
  const std::size_t first = track == 1 ? 0 : 2;
  std::string text = "RTSP/1.0 200 OK\r\nCSeq: " + c + "\r\nServer: " + kServerBanner + "\r\n" + NowDateLine() +
                     "Cache-Control: no-cache\r\n" + SessionLine(id);
  // The TCP reply echoes the chosen channels and names neither server ports nor a source.
  if (transport.kind == TransportChoice::Kind::kTcp) {
    text += "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(transport.channel0) + "-" +
            std::to_string(transport.channel1) + ";ssrc=" + HexUpperNoZeros(server.ssrc) + ";mode=play\r\n\r\n";
    return text;
  }
  text += "Transport: RTP/AVP;unicast;client_port=" + std::to_string(transport.rtp) + "-" +
          std::to_string(transport.rtcp) + ";server_port=" + std::to_string(server.serverPorts[first]) + "-" +
          std::to_string(server.serverPorts[first + 1]) + ";mode=play;source=" + address +
          ";ssrc=" + HexUpperNoZeros(server.ssrc) + "\r\n\r\n";
  return text;
}
std::string PlayResponse(const ServerState& server, const std::string& address, const std::string& c,
                         const std::string& id, const ListenerTable::Position& at) {
  // The URL names the port only when it is not the RTSP default, so the
  // usual case reads as it always has.
  return "RTSP/1.0 200 OK\r\nCSeq: " + c + "\r\nServer: " + kServerBanner + "\r\n" + NowDateLine() +
         "Range: npt=0-\r\n" + SessionLine(id) +
         "RTP-Info: url=" + StreamUrl(server, address, server.listenPort != 554) +
         "/trackID=1;seq=" + std::to_string(at.seq) + ";rtptime=" + std::to_string(at.rtpTime) + "\r\n\r\n";
}
std::string PauseResponse(const std::string& c, const std::string& id) {
  return "RTSP/1.0 200 OK\r\nCSeq: " + c + "\r\n" + NowDateLine() + SessionLine(id) + "\r\n";
}
std::string TeardownResponse(const std::string& c) {
  return "RTSP/1.0 200 OK\r\nCSeq: " + c + "\r\n" + NowDateLine() + "\r\n";
}

// "address:port" in dotted form; if inet_ntop fails the address part stays empty.
std::string PeerText(const sockaddr_in& peer) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

// The audience callback is optional; with none set, events are dropped.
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

// A copy of the peer address with only the port replaced, in network byte order.
sockaddr_in WithPort(const sockaddr_in& peer, std::uint16_t port) {
  sockaddr_in a = peer;
  a.sin_port = htons(port);
  return a;
}

// The last path segment of the request URL. False when it is too long for
// the 260-byte field it was always held in.
bool LastPathSegment(std::string_view uri, std::string& segment) {
  const std::size_t slash = uri.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? uri : uri.substr(slash + 1);
  if (last.size() > 259) return false;
  segment.assign(last);
  return true;
}

std::string NewSessionId() {
  // 8 random bytes as 16 hex digits: not to be guessed by another player.
  std::uint8_t bytes[8];
  // RandomSource may throw RandomSourceError; HandleSetup catches it and answers 500.
  RandomSource().fill(bytes, sizeof bytes);
  return AsciiLower(HexUpper(bytes, sizeof bytes));
}

// The session a request names: the Session header up to its parameters.
std::string_view RequestSession(const RtspMessage& request) {
  const std::string* value = request.Header("Session");
  if (value == nullptr) return {};
  std::string_view id(*value);
  // "1a2b;timeout=60" gives "1a2b"; a request without the header gives an empty id.
  id = id.substr(0, id.find(';'));
  while (!id.empty() && id.back() == ' ') id.remove_suffix(1);
  return id;
}

// Returns whether to close: true for an unknown track (404), an unusable transport (461) or a
// failed session id (500). A session mismatch answers 454 but keeps the connection. The track is
// looked up first with the configured host address, then with the address this connection reached.
bool HandleSetup(ServerState& server, const std::string& address, ConnectionContext& context,
                 const RtspMessage& request, const std::string& cseq, std::string& response) {
  const std::string lowerUri = AsciiLower(request.uri);
  int track = FindTrack(lowerUri, server.config.hostAddress, server.config.streamName, server.listenPort);
  if (track == 0 && address != server.config.hostAddress)
    track = FindTrack(lowerUri, address, server.config.streamName, server.listenPort);
  if (track == 0) {
    response = NotFound(cseq);
    return true;
  }
  const std::string_view named = RequestSession(request);
  // A SETUP may name no session or must name this connection's own; sessions are never shared
  // between connections.
  if (!named.empty() && named != context.sessionId) {
    response = SessionNotFound(cseq);
    return false;
  }
  const std::string* header = request.Header("Transport");
  const TransportChoice transport = ParseTransportChoice(header != nullptr ? *header : std::string());
  if (transport.kind == TransportChoice::Kind::kNone) {
    response = UnsupportedTransport(cseq);
    return true;
  }
  // The id is made on the first accepted SETUP and reused for the second track.
  if (context.sessionId.empty()) {
    try {
      context.sessionId = NewSessionId();
    } catch (const RandomSourceError&) {
      response = InternalError(cseq);
      return true;
    }
  }
  // Interleaving and channels come from track 1's SETUP only; track 2's SETUP stores only its UDP
  // ports.
  if (track == 1) {
    context.interleaved = transport.kind == TransportChoice::Kind::kTcp;
    context.channels = {transport.channel0, transport.channel1};
    context.clientPorts[0] = transport.rtp;
    context.clientPorts[1] = transport.rtcp;
  } else {
    context.clientPorts[2] = transport.rtp;
    context.clientPorts[3] = transport.rtcp;
  }
  response = SetupResponse(server, address, cseq, context.sessionId, transport, track);
  return false;
}

void HandlePlay(ServerState& server, const ConnectionKey& connection, ConnectionContext& context,
                const std::string& address, const std::string& cseq, std::string& response) {
  // The record is built from the context as it stands; track 2's addresses use whatever
  // clientPorts[2] and [3] hold, even if track 2 was never set up.
  ListenerRecord record;
  record.socket = connection.socket;
  record.track1Rtp = WithPort(connection.peer, context.clientPorts[0]);
  record.track1Rtcp = WithPort(connection.peer, context.clientPorts[1]);
  record.track2Rtp = WithPort(connection.peer, context.clientPorts[2]);
  record.track2Rtcp = WithPort(connection.peer, context.clientPorts[3]);
  record.sessionId = context.sessionId;
  record.interleaved = context.interleaved;
  record.rtpChannel = context.channels[0];
  record.rtcpChannel = context.channels[1];
  record.link = context.link;
  record.heard = context.heard;
  // The response leaves before the first packet can: it is queued with the
  // table locked, as the player is added.
  server.listeners->Play(record, [&](const ListenerTable::Position& at) {
    response = PlayResponse(server, address, cseq, context.sessionId, at);
    if (context.link) {
      // A failed link closes the connection anyway.
      (void)context.link->Queue(response);
      context.responseQueued = true;
    }
  });
  Tell(server, AudienceEvent::kStarted, connection);
}

// Equal length plus a case-insensitive prefix match amounts to case-insensitive equality.
bool EqualsNoCase(std::string_view a, std::string_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

}  // namespace

// Always UTC through gmtime_r, with English day and month names whatever the locale; % 7 and % 12
// keep the table indices in range. The line ends in CR LF, so callers append it directly.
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

// Spaces and tabs are dropped anywhere in the value, not only at its ends; an empty result or more
// than 15 remaining bytes fails. The bytes are not checked to be digits.
bool ParseCSeq(const RtspMessage& request, std::string& value) {
  value.clear();
  const std::string* header = request.Header("CSeq");
  if (header == nullptr) return false;
  for (const char c : *header) {
    if (c == ' ' || c == '\t') continue;
    value.push_back(c);
    if (value.size() > 15) {
      value.clear();
      return false;
    }
  }
  return !value.empty();
}

// Carries no CSeq, as it answers no particular request.
std::string ServerFullResponse() {
  return "RTSP/1.0 503 Service Unavailable\r\n" + NowDateLine() + "Server: " + kServerBanner + "\r\n\r\n";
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

namespace {

// A decimal port number; false for anything else (0 included).
bool PortNumber(std::string_view text, std::uint16_t& port) {
  // One to five digits; 0 and values above 65535 fail.
  if (text.empty() || text.size() > 5) return false;
  unsigned v = 0;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v == 0 || v > 65535) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

// "a-b" or "a" as a pair of numbers; the second defaults to the first + 1.
bool NumberPair(std::string_view text, unsigned limit, unsigned& a, unsigned& b) {
  const std::size_t dash = text.find('-');
  auto number = [&](std::string_view t, unsigned& out) {
    if (t.empty() || t.size() > 5) return false;
    out = 0;
    for (const char c : t) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      out = out * 10 + static_cast<unsigned>(c - '0');
    }
    return out <= limit;
  };
  if (!number(text.substr(0, dash), a)) return false;
  if (dash == std::string_view::npos) {
    b = a + 1;
    return b <= limit;
  }
  return number(text.substr(dash + 1), b);
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Returns the first acceptable choice: UDP with valid client_port, or TCP, whose channels default
// to 0-1 without interleaved. Multicast choices are skipped. A default TransportChoice, kind
// kNone, means none fits.
TransportChoice ParseTransportChoice(std::string_view header) {
  // Choices are separated by commas, parameters by semicolons.
  std::size_t pos = 0;
  // The <= makes an empty header still yield one empty choice, which then fails the first-part
  // test.
  while (pos <= header.size()) {
    std::size_t end = header.find(',', pos);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view spec = header.substr(pos, end - pos);
    pos = end + 1;
    TransportChoice choice;
    bool multicast = false, hasPorts = false, hasChannels = false, portsBad = false;
    std::size_t p = 0;
    int index = 0;
    while (p <= spec.size()) {
      std::size_t e = spec.find(';', p);
      if (e == std::string_view::npos) e = spec.size();
      const std::string_view part = TrimSpaces(spec.substr(p, e - p));
      p = e + 1;
      const std::string lower = AsciiLower(part);
      // The first parameter names the transport; any other value stops this choice with kind
      // kNone, so it is skipped.
      if (index++ == 0) {
        if (lower == "rtp/avp" || lower == "rtp/avp/udp")
          choice.kind = TransportChoice::Kind::kUdp;
        else if (lower == "rtp/avp/tcp")
          choice.kind = TransportChoice::Kind::kTcp;
        else
          break;  // not a transport this server serves
        continue;
      }
      if (lower == "multicast") multicast = true;
      if (lower.rfind("client_port=", 0) == 0) {
        unsigned a = 0, b = 0;
        // Each port is checked again with PortNumber so 0 is refused; "client_port=65535" fails
        // because its RTCP port would be 65536.
        hasPorts = NumberPair(std::string_view(lower).substr(12), 65535, a, b) &&
                   PortNumber(std::to_string(a), choice.rtp) && PortNumber(std::to_string(b), choice.rtcp);
        portsBad = !hasPorts;
      }
      if (lower.rfind("interleaved=", 0) == 0) {
        unsigned a = 0, b = 0;
        hasChannels = NumberPair(std::string_view(lower).substr(12), 255, a, b);
        choice.channel0 = static_cast<std::uint8_t>(a);
        choice.channel1 = static_cast<std::uint8_t>(b);
        // A malformed interleaved value discards the whole choice, UDP or TCP.
        if (!hasChannels) choice.kind = TransportChoice::Kind::kNone;
      }
    }
    if (multicast) continue;
    if (choice.kind == TransportChoice::Kind::kUdp && hasPorts && !portsBad) return choice;
    if (choice.kind == TransportChoice::Kind::kTcp) {
      // Sets both channels to 0 and 1 when the choice named none.
      if (!hasChannels) choice.channel0 = 0, choice.channel1 = 1;
      return choice;
    }
  }
  return TransportChoice{};
}

// Returns true when the connection is to be closed after the response. response and responseQueued
// are reset first so nothing carries over from an earlier request.
bool HandleRequest(ServerState& server, const ConnectionKey& connection, ConnectionContext& context,
                   const RtspMessage& request, std::string& response) {
  response.clear();
  context.responseQueued = false;
  bool close = false;
  std::string cseq;
  if (request.kind != RtspMessage::Kind::kRequest || !EqualsNoCase(request.version, "RTSP/1.0")) {
    response = UnrecognizedProtocol();
    close = true;
  } else if (!ParseCSeq(request, cseq)) {
    response = BadRequest();
    close = true;
  } else if (server.connectionCount.load() > kMaxConnections) {
    response = NotFound(cseq);
    close = true;
  } else {
    const std::string* agent = request.Header("User-Agent");
    const bool realMedia = agent != nullptr && StartsWithNoCase(*agent, "realmedia");
    const std::string address = UrlAddress(server, connection);
    const std::string& method = request.method;
    bool refused = false;
    if (EqualsNoCase(method, "OPTIONS")) {
      response = OptionsResponse(cseq);
    } else if (!CheckCredentials(server, context, request, realMedia, cseq, response, refused)) {
      // Everything but OPTIONS reaches the stream: no answer without the
      // right credentials.
      if (refused) Tell(server, AudienceEvent::kRefused, connection);
    } else if (EqualsNoCase(method, "DESCRIBE")) {
      std::string segment;
      if (LastPathSegment(request.uri, segment) && AsciiLower(segment) == AsciiLower(server.config.streamName)) {
        response = DescribeResponse(server, address, cseq);
      } else {
        response = NotFound(cseq);
        close = true;
      }
    } else if (EqualsNoCase(method, "SETUP")) {
      close = HandleSetup(server, address, context, request, cseq, response);
    } else if (EqualsNoCase(method, "PLAY") || EqualsNoCase(method, "PAUSE") || EqualsNoCase(method, "STOP") ||
               EqualsNoCase(method, "TEARDOWN")) {
      const std::string_view named = RequestSession(request);
      const bool teardown = EqualsNoCase(method, "TEARDOWN");
      // A named session must match this connection's; no name is accepted too.
      if (!named.empty() && named != context.sessionId) {
        response = SessionNotFound(cseq);
      } else if (teardown) {
        response = TeardownResponse(cseq);
        close = true;
      } else if (context.sessionId.empty()) {
        response = MethodNotValid(cseq);
      } else if (EqualsNoCase(method, "PLAY")) {
        HandlePlay(server, connection, context, address, cseq, response);
      } else {
        // STOP is handled as PAUSE; kPaused is reported only when SetPaused returns true.
        if (server.listeners->SetPaused(connection.socket, true)) Tell(server, AudienceEvent::kPaused, connection);
        response = PauseResponse(cseq, context.sessionId);
      }
    } else {
      response = NotAllowed(cseq);
    }
  }
  // The response goes into the connection's buffer; one that would not fit
  // (very long name and description texts) is refused instead.
  if (response.size() > kConnectionBufferSize) response = TooLarge(cseq);
  return close;
}

// Only the text before the first NUL byte is parsed, and only its first message is used. Input
// that gives no complete request is answered 400, and the connection closes.
bool HandleRequest(ServerState& server, const ConnectionKey& connection, ConnectionContext& context,
                   std::string_view bytes, std::string& response) {
  RtspMessageReader reader;
  reader.Feed(bytes.substr(0, bytes.find('\0')));
  RtspMessage request;
  std::string error;
  if (reader.Next(request, error) != RtspMessageReader::Result::kMessage ||
      request.kind != RtspMessage::Kind::kRequest) {
    response = BadRequest();
    return true;
  }
  return HandleRequest(server, connection, context, request, response);
}

}  // namespace vantrel
