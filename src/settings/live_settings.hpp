#pragma once

#include <string>

#include "settings/setting_fields.hpp"

namespace vantrel {

// The live settings held by the main window for the whole run. Texts are
// UTF-16 as the operator typed them, except `title`, which is UTF-8.
// Defaults are those of an empty store.
struct LiveSettings {
  // The stored settings, one member per row of the table, in its order:
  // "Audio Port No" is audioPortNo, "Pass" is password (clear text here).
#define VANTREL_LIVE_MEMBER(member, name, section, type, def, save, file, rule) setting_types::Live##type member = def;
  VANTREL_SETTING_FIELDS(VANTREL_LIVE_MEMBER)
#undef VANTREL_LIVE_MEMBER
  // The settings kept in the store alone.
#define VANTREL_STORE_ONLY_MEMBER(member, name, section, type, def, rule, load, dump) \
  setting_types::Live##type member = def;
  VANTREL_STORE_ONLY_FIELDS(VANTREL_STORE_ONLY_MEMBER)
#undef VANTREL_STORE_ONLY_MEMBER

  // Derived values, never stored.
  int httpFamily = 0;          // 1 for the HTTP-family methods
  std::u16string serverHost;   // "URL" without the scheme texts
  std::u16string bitrateText;  // selection texts of the Audio page
  std::u16string codecText;
  std::u16string sampleRateText;
  std::u16string channelText;
  std::u16string optimizeText;
  int captureDeviceId = -1;
  std::string captureDevice = "default";  // the chosen input's name (see audioDeviceName)

  bool operator==(const LiveSettings&) const = default;
};

// The maker's web-site address, used as the web URL of the RTP methods.
inline constexpr const char* kMakerWebUrl = "http://www.halvern.example/";

}  // namespace vantrel
