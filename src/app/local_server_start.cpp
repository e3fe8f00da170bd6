#include "app/local_server_start.hpp"

#include "app/host_address.hpp"
#include "core/log.hpp"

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

}  // namespace vantrel
