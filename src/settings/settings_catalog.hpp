#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/live_settings.hpp"

namespace vantrel {

inline constexpr const char* kEncoderSection = "Encoder Settings";
inline constexpr const char* kMetadataSection = "Metadata Settings";

enum class SettingType {
  kInteger,   // signed 32-bit
  kText,      // UTF-16 text
  kTitle,     // UTF-8 in the live settings, UTF-16 in the store
  kPassword,  // UTF-16 in the live settings, enciphered blob in the store
};

// One stored setting: a row of the table in setting_fields.hpp, with where
// it lives in the live settings. Defaults are those of a default-constructed
// LiveSettings.
struct SettingEntry {
  const char* name;
  const char* section;
  SettingType type;
  int savePosition = 0;                               // in SettingsCatalog()
  int filePosition = 0;                               // in a settings file; -1: store only
  int LiveSettings::*intField = nullptr;              // kInteger
  std::u16string LiveSettings::*textField = nullptr;  // kText, kPassword
  std::string LiveSettings::*utf8Field = nullptr;     // kTitle
};

// Every stored setting in the order the store is written.
const std::vector<SettingEntry>& SettingsCatalog();
// Every stored setting in the order the store is read (the table's order).
const std::vector<SettingEntry>& SettingsInLoadOrder();
// The value names in the order the store is read.
const std::vector<std::string>& SettingsLoadOrder();
// nullptr for a name that is not a setting (names are case-sensitive).
const SettingEntry* FindSetting(std::string_view name);

// The value as text, UTF-8: integers in decimal, "Pass" in clear, "Title" as
// held. Empty optional for an unknown name.
std::optional<std::string> GetValueText(const LiveSettings& settings, std::string_view name);
// Sets a value from UTF-8 text. Integers must be complete decimal numbers in
// the signed 32-bit range; "Stream Method" is clamped as on loading. Returns
// false (nothing changed) for an unknown name or a bad integer. Derived values
// are not touched: call RecomputeDerived and DeriveSelectionTexts afterwards.
bool SetValueFromText(LiveSettings& settings, std::string_view name, std::string_view text);

}  // namespace vantrel
