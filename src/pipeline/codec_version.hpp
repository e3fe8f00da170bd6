#pragma once

#include <string>

namespace vantrel {

// The version of the AAC encoder library this program runs with, as the
// library reports it ("4.0.0"), or "unknown version" when it does not say.
// Any thread.
std::string EncoderLibraryVersion();

}  // namespace vantrel
