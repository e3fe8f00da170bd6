#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/stream_params.hpp"
#include "rtp_out/listener_table.hpp"
#include "rtp_out/rtsp_message.hpp"

namespace vantrel {

// What happened to a player of the internal server, for the operator's view
// of the audience. Reported from the server's thread.
// kRefused: a player answered the challenge with a wrong user name or password.
// kFull: a connection was turned away because every player slot is taken.
// kDropped: a player was cut off (it stopped reading, or its address is gone).
enum class AudienceEvent { kConnected, kStarted, kPaused, kLeft, kRefused, kFull, kDropped };
using AudienceObserver = std::function<void(AudienceEvent, const std::string& peer)>;

// How long the server waits for its players. The announced session timeout
// is what players are told; tests shorten them.
struct ServerTimeouts {
  int idleMs = 10000;           // no complete request on a connection without a session
  int sessionMs = 60000;        // a session heard of neither by RTCP nor by a request
  int nonceLifetimeMs = 60000;  // a Digest nonce is stale after this
};
inline constexpr int kAnnouncedSessionTimeout = 60;  // seconds, in "Session: id;timeout=60"

// The record the session hands to the internal server when it starts it.
struct ServerConfig {
  std::string name;         // "Stream Name": "s=" of the description
  std::string description;  // "Stream Description"
  std::int32_t bitRate = 0;
  PcmFormat pcmFormat;      // channel count and sample rate (the RTP clock rate)
  std::string hostAddress;  // dotted form of this computer's first IPv4 address
  std::string streamName;   // "Filename": the path of the stream URL
  std::uint16_t port = 0;   // "Port": tried when 554 cannot be had
  std::string config;       // the encoder's configuration hex text
  std::string user;         // empty: no authentication
  std::string password;
  std::int32_t latm = 0;  // 1: MP4A-LATM payload
  // Linux addition: told when players come, start, pause and leave.
  AudienceObserver audience;
  ServerTimeouts timeouts;
};

// Per control connection: the transport from SETUP, the session id and the
// Digest nonce. Used by the server's thread only.
struct ConnectionContext {
  std::array<std::uint16_t, 4> clientPorts{};  // track 1 RTP, RTCP, track 2 RTP, RTCP
  // RTP over TCP on this connection, on these channels.
  bool interleaved = false;
  std::array<std::uint8_t, 2> channels{0, 1};
  std::string sessionId;  // empty until the first track-1 SETUP
  std::string nonce;      // empty until challenged
  std::int64_t nonceIssuedMs = 0;
  // Shared with the player's record once it plays: its way out and its
  // last sign of life. Null in tests that drive requests alone.
  std::shared_ptr<InterleavedLink> link;
  std::shared_ptr<std::atomic<std::int64_t>> heard;
  // Set when the response of the last request was already queued on the
  // link (PLAY queues its response before the first packet can follow).
  bool responseQueued = false;
};

// The key a connection's I/O is reported under: its socket and its peer,
// and the local address the connection reached (the address the URLs of the
// responses name; unset: the configured host address).
struct ConnectionKey {
  int socket = -1;
  sockaddr_in peer{};
  sockaddr_in local{};
};

// What request handling reads and changes of the server.
struct ServerState {
  ServerConfig config;
  std::string serverDescription;  // served on every DESCRIBE
  bool authFlag = false;
  std::string basicToken;  // Base64Encode(user ":" password)
  std::atomic<int> connectionCount{0};
  std::array<std::uint16_t, 4> serverPorts{};  // the four UDP sockets
  std::uint32_t ssrc = 0;
  // The port the server really listens on; the URLs it writes name it.
  std::uint16_t listenPort = 554;
  // The output's listener table (shared with its fan-out and reports).
  ListenerTable* listeners = nullptr;
};

// The size of a connection's buffer: the received request, then the response.
inline constexpr std::size_t kConnectionBufferSize = 4096;
inline constexpr int kMaxConnections = 8;
inline constexpr const char* kServerBanner = "Vantrel-PC Internal Server 1.0";
inline constexpr const char* kServerAllow = "OPTIONS, DESCRIBE, SETUP, TEARDOWN, PLAY, PAUSE";

// Builds the response to one request, updating the connection's context and
// the listener table. Returns true when the connection is to be closed once
// the response is sent.
bool HandleRequest(ServerState& server, const ConnectionKey& connection, ConnectionContext& context,
                   const RtspMessage& request, std::string& response);
// The same for request bytes: the first complete request in them (a
// request that is not complete or not RTSP gets 400 Bad Request).
bool HandleRequest(ServerState& server, const ConnectionKey& connection, ConnectionContext& context,
                   std::string_view request, std::string& response);
// "RTSP/1.0 503 Service Unavailable" for a connection turned away at once.
std::string ServerFullResponse();

// Track of a SETUP: 1, 2, or 0 when the URL names neither track of our
// stream at hostAddress (with ":554", our listening port, or no port).
int FindTrack(std::string_view lowerRequest, std::string_view hostAddress, std::string_view streamName,
              std::uint16_t listenPort);
// The CSeq header's value without spaces; false when absent, empty or
// longer than 15 characters.
bool ParseCSeq(const RtspMessage& request, std::string& value);

// The transport a player asks for in SETUP: the first of its choices that
// this server serves (RTP over UDP unicast with two client ports, or RTP
// over TCP interleaved).
struct TransportChoice {
  enum class Kind { kNone, kUdp, kTcp };
  Kind kind = Kind::kNone;
  std::uint16_t rtp = 0, rtcp = 0;          // UDP: client ports, never 0
  std::uint8_t channel0 = 0, channel1 = 1;  // TCP: interleaved channels
};
TransportChoice ParseTransportChoice(std::string_view transportHeader);
// "Date: Sun, Dec 13 2026 03:04:05 GMT\r\n" for the given Unix time, in
// English whatever the process locale.
std::string DateLine(std::int64_t unixSeconds);

// The parameters of a "Digest ..." Authorization value (names in any case,
// quoted or plain values). False when it is not a Digest answer.
struct DigestParams {
  std::string username, realm, nonce, uri, response;
};
bool ParseDigestParams(std::string_view value, DigestParams& params);

// Credentials check of a request (Digest, or Basic for RealMedia players).
// Fills response with the challenge and returns false when the player must
// (again) prove who it is; refused is set when credentials were given and
// are wrong (the first challenge is no refusal).
bool CheckCredentials(ServerState& server, ConnectionContext& context, const RtspMessage& request, bool realMedia,
                      const std::string& cseq, std::string& response, bool& refused);

}  // namespace vantrel
