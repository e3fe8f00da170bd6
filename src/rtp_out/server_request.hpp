#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/stream_params.hpp"
#include "rtp_out/listener_table.hpp"

namespace vantrel {

// What happened to a player of the internal server, for the operator's view
// of the audience. Reported from the server's worker threads.
enum class AudienceEvent { kConnected, kStarted, kPaused, kLeft };
using AudienceObserver = std::function<void(AudienceEvent, const std::string& peer)>;
const char* AudienceEventText(AudienceEvent event);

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
};

// Per control connection: client ports from SETUP, the session id and the
// Digest nonce. Used by one worker at a time.
struct ConnectionContext {
  enum State { kNew = 1, kReceiving = 2, kSendingKeep = 4, kSendingClose = 6 };
  int state = kNew;
  std::array<std::uint16_t, 4> clientPorts{};  // track 1 RTP, RTCP, track 2 RTP, RTCP
  std::uint32_t sessionId = 0;
  std::string nonce;  // up to 32 characters; empty until challenged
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
  std::atomic<std::uint32_t> sessionCounter{0};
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

// Builds the response to the request (the bytes of one receive; the text ends
// at its first NUL, and only the first request in it is answered), updating
// the connection's context and the listener table. Returns true when the
// connection is to be closed once the response is sent.
bool HandleRequest(ServerState& server, const ConnectionKey& connection, ConnectionContext& context,
                   std::string_view request, std::string& response);

// Track of a SETUP: 1, 2, or 0 when the URL names neither track of our
// stream at hostAddress (with ":554", our listening port, or no port).
int FindTrack(std::string_view lowerRequest, std::string_view hostAddress, std::string_view streamName,
              std::uint16_t listenPort);
struct ClientPorts {
  bool found = false;
  std::uint16_t rtp = 0;
  std::uint16_t rtcp = 0;
};
ClientPorts ParseClientPorts(std::string_view lowerRequest);
// The CSeq value without spaces; false when absent, empty or longer than 15.
bool ParseCSeq(std::string_view lowerRequest, std::string& value);
// "Date: Sun, Dec 13 2026 03:04:05 GMT\r\n" for the given Unix time, in
// English whatever the process locale.
std::string DateLine(std::int64_t unixSeconds);

// DESCRIBE credentials check (Digest, or Basic for RealMedia players). Fills
// response with the challenge and returns false when the player must (again)
// prove who it is.
bool CheckDescribeCredentials(ServerState& server, ConnectionContext& context, std::string_view request,
                              std::string_view lowerRequest, bool realMedia, const std::string& cseq,
                              std::string& response);

}  // namespace vantrel
