#include "app/local_server_start.hpp"

#include "app/host_address.hpp"
#include "app/rtp_stream_session.hpp"
#include "core/log.hpp"
#include "core/result_codes.hpp"
#include "rtp_out/rtp_session.hpp"

namespace vantrel {

ServerConfig MakeServerConfig(const StreamParams& params, const std::string& configHex,
                              const std::string& hostAddress) {
  ServerConfig config;
  config.name = params.streamName;
  config.description = params.description;
  config.bitRate = params.bitrate;
  config.pcmFormat = params.pcmFormat;
  config.hostAddress = hostAddress;
  config.streamName = params.fileName;
  config.port = static_cast<std::uint16_t>(params.port);
  config.config = configHex;
  config.user = params.user;
  config.password = params.password;
  config.latm = params.transportType == 2 ? 1 : 0;
  return config;
}

std::string ServerHostAddress() {
  std::string address = FirstIpv4Address();
  if (address.empty()) {
    LogWarn("rtsp-server", "this computer's name has no IPv4 address; the stream URLs name 127.0.0.1");
    address = "127.0.0.1";
  }
  return address;
}

// The local-server start of method 1: the output is attached first, then
// the server starts; the port it really listens on goes to the main window
// (status 6), which shows it and keeps it as the "Port" setting.
int RtpStreamSession::StartLocalServer(std::unique_ptr<RtpSession> output) {
  RtpSession* rtp = output.get();
  AttachOutput(std::move(output));
  rtp->SetSamplesPerBuffer(SamplesPerBuffer());
  ServerConfig config = MakeServerConfig(Params(), ConfigHex(), ServerHostAddress());
  config.audience = audience_;
  const int port = rtp->StartServer(config);
  if (port < 0) {
    Link().PostError(kErrNoServerPort);
    return -1;
  }
  LogInfo("session", "internal RTSP server on port " + std::to_string(port) + ", stream rtsp://" +
                         config.hostAddress + ":" + std::to_string(port) + "/" + config.streamName);
  Link().PostStatus(kStatusServerListening, port, "");
  rtp->Tick();
  StartReportTimer(rtp->ReportPeriod(0) * 1000);
  return 0;
}

}  // namespace vantrel
