#pragma once

#include <string>

#include "core/stream_params.hpp"
#include "rtp_out/server_request.hpp"

namespace vantrel {

// The record the local-server start of method 1 hands to the internal
// server, from the session's parameters, the encoder's configuration text
// and this computer's address.
ServerConfig MakeServerConfig(const StreamParams& params, const std::string& configHex, const std::string& hostAddress);

// This computer's first IPv4 address for the server's URLs; the loopback
// address when the host name does not resolve, so the server still serves
// players on this machine.
std::string ServerHostAddress();

}  // namespace vantrel
