#pragma once

#include <string>

namespace vantrel {

// This machine's first IPv4 address in dotted form, found by resolving its
// own host name; empty when the name does not resolve to an IPv4 address.
// Blocks for as long as the resolver takes; called on the main thread when
// the Destination Server page opens.
std::string FirstIpv4Address();

}  // namespace vantrel
