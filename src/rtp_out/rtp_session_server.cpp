// The internal server side of RtpSession (method 1).

#include <cerrno>

#include "core/log.hpp"
#include "core/random_source.hpp"
#include "core/result_codes.hpp"
#include "rtp_out/rtp_session.hpp"
#include "rtp_out/rtsp_server.hpp"

namespace vantrel {

int RtpSession::StartServer(const ServerConfig& config) {
  // Stops any running server first; the old object stays in server_ until a new one has started.
  StopServer();
  EnterServerMode(config.pcmFormat.samplesPerSec, static_cast<std::uint32_t>(config.bitRate));
  SdpStream stream;
  stream.name = config.name;
  stream.description = config.description;
  stream.rate = config.pcmFormat.samplesPerSec;
  stream.channels = config.pcmFormat.channels;
  stream.config = config.config;
  // Only the value 1 selects the LATM payload format; any other value gives the generic one.
  const PayloadFormat format = config.latm == 1 ? PayloadFormat::kLatm : PayloadFormat::kGeneric;
  std::string description;
  try {
    // Building the description can throw RandomSourceError; it is logged, and the start fails
    // before any socket is opened.
    description = BuildServerSdp(format, config.hostAddress, stream);
  } catch (const RandomSourceError& e) {
    LogError("rtsp-server", e.what());
    return kFail;
  }
  if (OpenMediaSockets() != kOk) {
    LogError("rtsp-server", "cannot open the media sockets: " + ErrnoText(errno));
    return kFail;
  }
  const MediaPorts p = mediaPorts();
  auto server = std::make_unique<RtspServer>();
  server->SetBindAddress(serverBindAddress_);
  // Listeners that join now start at the next packet: one past the sender's last sequence number
  // (41 after 40) and at its current timestamp.
  fanOut_.Listeners().SetPosition(
      {static_cast<std::uint16_t>(sender_.stream.sequence() + 1), sender_.stream.currentTimestamp()});
  const int port = server->StartServer(config, sender_.stream.ssrc(), description, fanOut_.Listeners(),
                                       {p.track1Rtp, p.track1Rtcp, p.track2Rtp, p.track2Rtcp}, track1RtcpSocket());
  // A negative port means the RTSP server did not start; the new object is destroyed, and server_
  // keeps the stopped one.
  if (port < 0) return kFail;
  server_ = std::move(server);
  return port;
}

void RtpSession::StopServer() {
  if (server_) server_->Stop();
}

}  // namespace vantrel
