#pragma once

#include <string>

namespace vantrel {

// Versions of the outside libraries, for About and the command line, so the
// window needs no header of the library itself.
// The AAC encoder library's version text ("4.0.0"), or "unknown version".
std::string EncoderLibraryVersion();

}  // namespace vantrel
