/*
 * Passes on the AAC codec library's version text.
 */
#include "app/library_versions.hpp"

#include "pipeline/aac_codec.hpp"

namespace vantrel {

std::string EncoderLibraryVersion() { return FdkAacLibraryVersion(); }

}  // namespace vantrel
