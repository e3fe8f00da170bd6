#pragma once

#include <string>

namespace vantrel {

// This machine's first IPv4 address in dotted form, found by resolving its
// own host name; empty when the name does not resolve to an IPv4 address.
// Blocks for as long as the resolver takes: the controller runs it on a
// thread of its own (EncoderController::HostAddress).
std::string FirstIpv4Address();

}  // namespace vantrel
