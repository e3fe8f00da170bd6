#include "settings/settings_catalog.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>

#include "core/stream_method.hpp"
#include "settings/text_convert.hpp"

namespace vantrel {

namespace {

#define VANTREL_SECTION_Encoder kEncoderSection
#define VANTREL_SECTION_Metadata kMetadataSection

SettingEntry Row(const char* name, const char* section, SettingType type, int save, int file,
                 int LiveSettings::*field) {
  return SettingEntry{name, section, type, save, file, field, nullptr, nullptr};
}
SettingEntry Row(const char* name, const char* section, SettingType type, int save, int file,
                 std::u16string LiveSettings::*field) {
  return SettingEntry{name, section, type, save, file, nullptr, field, nullptr};
}
SettingEntry Row(const char* name, const char* section, SettingType type, int save, int file,
                 std::string LiveSettings::*field) {
  return SettingEntry{name, section, type, save, file, nullptr, nullptr, field};
}

// Both position columns of the table must be permutations of 0..N-1.
#define VANTREL_SAVE_POSITION(member, name, section, type, def, save, file) save,
#define VANTREL_FILE_POSITION(member, name, section, type, def, save, file) file,
constexpr int kSavePositions[] = {VANTREL_SETTING_FIELDS(VANTREL_SAVE_POSITION)};
constexpr int kFilePositions[] = {VANTREL_SETTING_FIELDS(VANTREL_FILE_POSITION)};
#undef VANTREL_SAVE_POSITION
#undef VANTREL_FILE_POSITION

template <std::size_t N>
constexpr bool IsPermutation(const int (&positions)[N]) {
  for (std::size_t want = 0; want < N; ++want) {
    int seen = 0;
    for (int p : positions) seen += p == static_cast<int>(want) ? 1 : 0;
    if (seen != 1) return false;
  }
  return true;
}
static_assert(IsPermutation(kSavePositions), "save positions in setting_fields.hpp must be 0..N-1, each once");
static_assert(IsPermutation(kFilePositions), "file positions in setting_fields.hpp must be 0..N-1, each once");

}  // namespace

const std::vector<SettingEntry>& SettingsInLoadOrder() {
  int storeOnlySave = static_cast<int>(std::size(kSavePositions));
  static const std::vector<SettingEntry> table = {
#define VANTREL_CATALOG_ROW(member, name, section, type, def, save, file) \
  Row(name, VANTREL_SECTION_##section, SettingType::k##type, save, file, &LiveSettings::member),
      VANTREL_SETTING_FIELDS(VANTREL_CATALOG_ROW)
#undef VANTREL_CATALOG_ROW
  // Store-only settings: read and written after the others, in no file.
#define VANTREL_STORE_ONLY_ROW(member, name, section, type, def) \
  Row(name, VANTREL_SECTION_##section, SettingType::k##type, storeOnlySave++, -1, &LiveSettings::member),
          VANTREL_STORE_ONLY_FIELDS(VANTREL_STORE_ONLY_ROW)
#undef VANTREL_STORE_ONLY_ROW
  };
  return table;
}

const std::vector<SettingEntry>& SettingsCatalog() {
  static const std::vector<SettingEntry> catalog = [] {
    std::vector<SettingEntry> entries = SettingsInLoadOrder();
    std::sort(entries.begin(), entries.end(),
              [](const SettingEntry& a, const SettingEntry& b) { return a.savePosition < b.savePosition; });
    return entries;
  }();
  return catalog;
}

const std::vector<std::string>& SettingsLoadOrder() {
  static const std::vector<std::string> order = [] {
    std::vector<std::string> names;
    for (const SettingEntry& entry : SettingsInLoadOrder()) names.emplace_back(entry.name);
    return names;
  }();
  return order;
}

const SettingEntry* FindSetting(std::string_view name) {
  for (const auto& entry : SettingsCatalog()) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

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
