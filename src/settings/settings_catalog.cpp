#include "settings/settings_catalog.hpp"

#include <charconv>
#include <cstdint>

#include "settings/text_convert.hpp"

namespace vantrel {

namespace {
SettingEntry Int(const char* name, const char* section, int LiveSettings::*field) {
  return SettingEntry{name, section, SettingType::kInteger, field, nullptr, nullptr};
}
SettingEntry Text(const char* name, const char* section, std::u16string LiveSettings::*field) {
  return SettingEntry{name, section, SettingType::kText, nullptr, field, nullptr};
}
}  // namespace

const std::vector<SettingEntry>& SettingsCatalog() {
  static const std::vector<SettingEntry> catalog = [] {
    const char* e = kEncoderSection;
    const char* m = kMetadataSection;
    using L = LiveSettings;
    return std::vector<SettingEntry>{
        Int("Bitrate", e, &L::bitrate),
        Int("Encoder", e, &L::encoder),
        Int("Sample Rate", e, &L::sampleRate),
        Int("Channel", e, &L::channel),
        Int("Optimize", e, &L::optimize),
        Int("Audio Port No", e, &L::audioPortNo),
        Text("Stream Name", e, &L::streamName),
        Text("Stream Description", e, &L::streamDescription),
        Int("Stream Method", e, &L::streamMethod),
        SettingEntry{"Title", e, SettingType::kTitle, nullptr, nullptr, &L::title},
        Text("Genre", e, &L::genre),
        Int("MetersOnOff", e, &L::metersOnOff),
        Text("URL", e, &L::url),
        Int("Port", e, &L::port),
        Int("TTL", e, &L::ttl),
        Text("User", e, &L::user),
        Int("RTSP Type", e, &L::rtspType),
        Int("Metadata Type", m, &L::metadataType),
        Int("Enabled", m, &L::enabled),
        Text("File Location", m, &L::fileLocation),
        Int("Com Port", m, &L::comPort),
        Text("OtsDJ Server", m, &L::otsdjServer),
        Int("OtsDJ Server Port", m, &L::otsdjServerPort),
        Text("Stream URL", m, &L::streamUrl),
        Int("Directory Listing", m, &L::directoryListing),
        Int("Boardcast ID", m, &L::boardcastId),
        Int("Enable Local Broadcast", m, &L::enableLocalBroadcast),
        Int("Source Broadcast ID", m, &L::sourceBroadcastId),
        Int("Nexgen Server Port", m, &L::nexgenServerPort),
        Int("Nexgen Client IP", m, &L::nexgenClientIp),
        SettingEntry{"Pass", e, SettingType::kPassword, nullptr, &L::password, nullptr},
        Text("Filename", e, &L::filename),
        Int("Connect", e, &L::connect),
    };
  }();
  return catalog;
}

const std::vector<std::string>& SettingsLoadOrder() {
  static const std::vector<std::string> order = {"Audio Port No",
                                                 "Stream Method",
                                                 "URL",
                                                 "Port",
                                                 "TTL",
                                                 "User",
                                                 "Bitrate",
                                                 "Encoder",
                                                 "Sample Rate",
                                                 "Channel",
                                                 "Optimize",
                                                 "RTSP Type",
                                                 "Stream Name",
                                                 "Stream Description",
                                                 "Title",
                                                 "Genre",
                                                 "MetersOnOff",
                                                 "Metadata Type",
                                                 "Enabled",
                                                 "File Location",
                                                 "Com Port",
                                                 "OtsDJ Server",
                                                 "OtsDJ Server Port",
                                                 "Directory Listing",
                                                 "Stream URL",
                                                 "Boardcast ID",
                                                 "Enable Local Broadcast",
                                                 "Source Broadcast ID",
                                                 "Nexgen Server Port",
                                                 "Nexgen Client IP",
                                                 "Pass",
                                                 "Filename",
                                                 "Connect"};
  return order;
}

const SettingEntry* FindSetting(std::string_view name) {
  for (const auto& entry : SettingsCatalog()) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

int ClampStreamMethod(int value) { return static_cast<unsigned>(value) > 6u ? 6 : value; }

std::optional<std::string> GetValueText(const LiveSettings& settings, std::string_view name) {
  const SettingEntry* entry = FindSetting(name);
  if (entry == nullptr) return std::nullopt;
  switch (entry->type) {
    case SettingType::kInteger:
      return std::to_string(settings.*(entry->intField));
    case SettingType::kText:
    case SettingType::kPassword:
      return Utf16ToUtf8(settings.*(entry->textField));
    case SettingType::kTitle:
      return settings.*(entry->utf8Field);
  }
  return std::nullopt;
}

bool SetValueFromText(LiveSettings& settings, std::string_view name, std::string_view text) {
  const SettingEntry* entry = FindSetting(name);
  if (entry == nullptr) return false;
  switch (entry->type) {
    case SettingType::kInteger: {
      std::int32_t value = 0;
      const char* begin = text.data();
      const char* end = begin + text.size();
      const auto [ptr, ec] = std::from_chars(begin, end, value, 10);
      if (text.empty() || ec != std::errc() || ptr != end) return false;
      if (entry->intField == &LiveSettings::streamMethod) value = ClampStreamMethod(value);
      settings.*(entry->intField) = value;
      return true;
    }
    case SettingType::kText:
    case SettingType::kPassword:
      settings.*(entry->textField) = Utf8ToUtf16(text);
      return true;
    case SettingType::kTitle:
      settings.*(entry->utf8Field) = std::string(text);
      return true;
  }
  return false;
}

}  // namespace vantrel
