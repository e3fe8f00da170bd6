/*
 * Queries the encoder library's module table for the AAC encoder entry and returns its version
 * text, or a fixed fallback.
 */
#include "pipeline/codec_version.hpp"

#include <fdk-aac/aacenc_lib.h>

#include <cstring>

namespace vantrel {

std::string EncoderLibraryVersion() {
  LIB_INFO info[FDK_MODULE_LAST];
  FDKinitLibInfo(info);
  if (aacEncGetLibInfo(info) == AACENC_OK) {
    for (const LIB_INFO& entry : info) {
      if (entry.module_id != FDK_AACENC) continue;
      // Bounded scan: a field without a terminator stops at the array's end.
      const std::size_t length = ::strnlen(entry.versionStr, sizeof entry.versionStr);
      if (length > 0) return std::string(entry.versionStr, length);
    }
  }
  return "unknown version";
}

}  // namespace vantrel
