/*
 * Builds the version texts from the build-time VANTREL_VERSION macro and the encoder library's
 * version, and joins them into the two-line --version output.
 */
#include "app/version_info.hpp"

#include "pipeline/codec_version.hpp"

#ifndef VANTREL_VERSION
#error "the build sets VANTREL_VERSION"
#endif

namespace vantrel {

std::string ProgramVersion() { return VANTREL_VERSION; }

std::string EncoderLibraryText() { return "fdk-aac " + EncoderLibraryVersion(); }

std::string VersionText() {
  return "vantrel-pc " + ProgramVersion() + "\n" + "AAC encoder: " + EncoderLibraryText() + "\n";
}

}  // namespace vantrel
