#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/live_settings.hpp"

namespace vantrel {

inline constexpr const char* kEncoderSection = "Encoder Settings";
inline constexpr const char* kMetadataSection = "Metadata Settings";
inline constexpr const char* kOnAirSection = "On Air";

using setting_rules::DumpRule;
using setting_rules::LoadRule;
using setting_rules::ValueRule;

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
  const char* name = nullptr;
  const char* section = nullptr;
  SettingType type = SettingType::kInteger;
  int savePosition = 0;                               // in SettingsCatalog()
  int filePosition = 0;                               // in a settings file; -1: store only
  int LiveSettings::*intField = nullptr;              // kInteger
  std::u16string LiveSettings::*textField = nullptr;  // kText, kPassword
  std::string LiveSettings::*utf8Field = nullptr;     // kTitle
  ValueRule rule;                                     // what --set and the pages accept
  LoadRule load = LoadRule::kKeep;                    // store-only rows: clamp on reading
  DumpRule dump = DumpRule::kListed;                  // store-only rows: listed when default
};

// The number of fields of a settings file; its layout never grows.
inline constexpr int kSettingsFileFieldCount = 33;

// Every stored setting in the order the store is written.
const std::vector<SettingEntry>& SettingsCatalog();
// Every stored setting in the order the store is read (the table's order).
const std::vector<SettingEntry>& SettingsInLoadOrder();
// The value names in the order the store is read.
const std::vector<std::string>& SettingsLoadOrder();
// nullptr for a name that is not a setting (names are case-sensitive).
const SettingEntry* FindSetting(std::string_view name);

// Whether `text` (UTF-8, as typed after --set NAME=) is a value the row's
// rule accepts (a range for integers, the dotted form for an address). Empty when it is; otherwise the reason, for the
// operator:
// "\"Com Port\" must be an integer from 1 to 50, not \"51\"".
std::string CheckValueText(const SettingEntry& entry, std::string_view text);
// The integer an Ipv4() row stores for a.b.c.d: the first number in the most
// significant byte. Empty for anything else.
std::optional<int> PackedIpv4(std::string_view text);
// The value to keep when a store-only row with LoadRule::kClamp is read.
int ClampToRule(const SettingEntry& entry, int value);

// The value as text, UTF-8: integers in decimal, "Pass" in clear, "Title" as
// held. Empty optional for an unknown name.
std::optional<std::string> GetValueText(const LiveSettings& settings, std::string_view name);
// Sets a value from UTF-8 text. Integers must be complete decimal numbers in
// the signed 32-bit range (an Ipv4() row also takes a.b.c.d); "Stream
// Method" is clamped as on loading. The row's range is not checked here:
// CheckValueText does that for the operator's values. Returns
// false (nothing changed) for an unknown name or a bad integer. Derived values
// are not touched: call RecomputeDerived and DeriveSelectionTexts afterwards.
bool SetValueFromText(LiveSettings& settings, std::string_view name, std::string_view text);

}  // namespace vantrel
