/*
 * Expands the two setting tables into one static vector of SettingEntry rows, each holding a
 * pointer to its LiveSettings member. From it come a copy sorted by save position, the names in
 * load order, and lookup by name. Compile-time checks reject a position column that is not a
 * permutation, a file table whose size changed, and a reversed range. The text functions go
 * through FindSetting to check, read or write one setting of a LiveSettings by its value name, and
 * the row's type picks which member pointer is used.
 */
#include "settings/settings_catalog.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>

#include "core/stream_method.hpp"
#include "settings/text_convert.hpp"

namespace vantrel {

namespace {

// The table's section column is a bare token that is pasted onto VANTREL_SECTION_ to reach the
// matching section-name constant.
#define VANTREL_SECTION_Encoder kEncoderSection
#define VANTREL_SECTION_Metadata kMetadataSection
#define VANTREL_SECTION_OnAir kOnAirSection

using setting_rules::Any;
using setting_rules::Ipv4;
using setting_rules::Range;
// These short names let the load and dump columns of the store-only table expand to valid
// expressions.
constexpr LoadRule Keep = LoadRule::kKeep;
constexpr LoadRule Clamp = LoadRule::kClamp;
constexpr DumpRule Listed = DumpRule::kListed;
constexpr DumpRule IfSet = DumpRule::kIfSet;

SettingEntry Head(const char* name, const char* section, SettingType type, int save, int file) {
  SettingEntry e;
  e.name = name;
  e.section = section;
  e.type = type;
  e.savePosition = save;
  e.filePosition = file;
  return e;
}
// The overload is chosen by the member pointer's type: int members set intField, UTF-16 members
// (Text and Password) set textField, and UTF-8 members (Title) set utf8Field.
SettingEntry Row(const char* name, const char* section, SettingType type, int save, int file,
                 int LiveSettings::*field) {
  SettingEntry e = Head(name, section, type, save, file);
  e.intField = field;
  return e;
}
SettingEntry Row(const char* name, const char* section, SettingType type, int save, int file,
                 std::u16string LiveSettings::*field) {
  SettingEntry e = Head(name, section, type, save, file);
  e.textField = field;
  return e;
}
SettingEntry Row(const char* name, const char* section, SettingType type, int save, int file,
                 std::string LiveSettings::*field) {
  SettingEntry e = Head(name, section, type, save, file);
  e.utf8Field = field;
  return e;
}
SettingEntry WithRules(SettingEntry e, ValueRule rule, LoadRule load, DumpRule dump) {
  e.rule = rule;
  e.load = load;
  e.dump = dump;
  return e;
}

// Both position columns of the table must be permutations of 0..N-1.
#define VANTREL_SAVE_POSITION(member, name, section, type, def, save, file, rule) save,
#define VANTREL_FILE_POSITION(member, name, section, type, def, save, file, rule) file,
constexpr int kSavePositions[] = {VANTREL_SETTING_FIELDS(VANTREL_SAVE_POSITION)};
constexpr int kFilePositions[] = {VANTREL_SETTING_FIELDS(VANTREL_FILE_POSITION)};
#undef VANTREL_SAVE_POSITION
#undef VANTREL_FILE_POSITION

template <std::size_t N>
constexpr bool IsPermutation(const int (&positions)[N]) {
  for (std::size_t want = 0; want < N; ++want) {
    int seen = 0;
    // Counts how often each wanted position occurs and needs exactly one, so both a duplicate and
    // a gap fail; for example, {0, 2, 2} fails at want 1 because seen is 0.
    for (int p : positions) seen += p == static_cast<int>(want) ? 1 : 0;
    if (seen != 1) return false;
  }
  return true;
}
static_assert(IsPermutation(kSavePositions), "save positions in setting_fields.hpp must be 0..N-1, each once");
static_assert(IsPermutation(kFilePositions), "file positions in setting_fields.hpp must be 0..N-1, each once");
// Every settings file ever written has exactly these fields; a row more here
// would make all of them end too early. New settings go into the store-only
// table.
static_assert(std::size(kFilePositions) == kSettingsFileFieldCount,
              "the settings file's layout is fixed: add a new setting to VANTREL_STORE_ONLY_FIELDS");

// A rule's range must not be empty.
#define VANTREL_RULE_OF(member, name, section, type, def, save, file, rule) rule,
#define VANTREL_STORE_ONLY_RULE_OF(member, name, section, type, def, rule, load, dump) rule,
// The rules of both tables go into one array, so a reversed Range in either table fails the check
// below.
constexpr ValueRule kRules[] = {VANTREL_SETTING_FIELDS(VANTREL_RULE_OF)
                                    VANTREL_STORE_ONLY_FIELDS(VANTREL_STORE_ONLY_RULE_OF)};
#undef VANTREL_RULE_OF
#undef VANTREL_STORE_ONLY_RULE_OF
constexpr bool RangesAreOrdered() {
  for (const ValueRule& r : kRules)
    if (r.kind == ValueRule::Kind::kRange && r.low > r.high) return false;
  return true;
}
static_assert(RangesAreOrdered(), "a Range(low, high) in setting_fields.hpp has low above high");

std::string Quoted(std::string_view text) {
  std::string q = "\"";
  q.append(text);
  q.push_back('"');
  return q;
}

// from_chars in base 10 accepts a leading minus but no plus sign or blanks. The whole text must be
// consumed, so "12x" fails, and a value beyond 32 bits, such as "3000000000", reports an error.
bool ParseInt32(std::string_view text, std::int32_t& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const auto [ptr, ec] = std::from_chars(begin, end, value, 10);
  return !text.empty() && ec == std::errc() && ptr == end;
}

}  // namespace

const std::vector<SettingEntry>& SettingsInLoadOrder() {
  // Store-only rows get save positions counting up from the first table's size N, so they are
  // written after it: N, N+1 and so on. File position -1 marks them as absent from files. The
  // counter only matters on the first call, which builds the static vector.
  int storeOnlySave = static_cast<int>(std::size(kSavePositions));
  static const std::vector<SettingEntry> table = {
#define VANTREL_CATALOG_ROW(member, name, section, type, def, save, file, rule)                                        \
  WithRules(Row(name, VANTREL_SECTION_##section, SettingType::k##type, save, file, &LiveSettings::member), rule, Keep, \
            Listed),
      VANTREL_SETTING_FIELDS(VANTREL_CATALOG_ROW)
#undef VANTREL_CATALOG_ROW
  // Store-only settings: read and written after the others, in no file.
#define VANTREL_STORE_ONLY_ROW(member, name, section, type, def, rule, load, dump)                                  \
  WithRules(Row(name, VANTREL_SECTION_##section, SettingType::k##type, storeOnlySave++, -1, &LiveSettings::member), \
            rule, load, dump),
          VANTREL_STORE_ONLY_FIELDS(VANTREL_STORE_ONLY_ROW)
#undef VANTREL_STORE_ONLY_ROW
  };
  return table;
}

const std::vector<SettingEntry>& SettingsCatalog() {
  static const std::vector<SettingEntry> catalog = [] {
    // std::sort is not stable, but all save positions are distinct (checked for the first table,
    // counted up for the rest), so the order is fully determined.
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
  // Exact, case-sensitive linear search over the catalog. The returned pointer stays valid for the
  // whole run because the catalog is a function-local static.
  for (const auto& entry : SettingsCatalog()) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

std::optional<int> PackedIpv4(std::string_view text) {
  std::uint32_t packed = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::uint32_t part = 0;
    // Each part is one to three decimal digits with a value of at most 255; leading zeros pass, so
    // "010" reads as 10, while a sign or an empty part fails.
    const auto [ptr, ec] = std::from_chars(text.data() + i, text.data() + text.size(), part, 10);
    const std::size_t digits = static_cast<std::size_t>(ptr - (text.data() + i));
    if (ec != std::errc() || digits == 0 || digits > 3 || part > 255) return std::nullopt;
    packed = (packed << 8) | part;
    i += digits;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != text.size()) return std::nullopt;
  return static_cast<int>(packed);
}

// Returns an empty string when the text is accepted, else one message; for example, "Port" with
// "70000" gives "\"Port\" must be an integer from 1 to 65535, not \"70000\"".
std::string CheckValueText(const SettingEntry& entry, std::string_view text) {
  if (entry.type != SettingType::kInteger) {
    // A text row with the address rule holds the dotted form itself.
    if (entry.rule.kind != ValueRule::Kind::kIpv4 || PackedIpv4(text)) return {};
    return Quoted(entry.name) + " must be an IPv4 address a.b.c.d, not " + Quoted(text);
  }
  std::int32_t value = 0;
  switch (entry.rule.kind) {
    case ValueRule::Kind::kAny:
      return {};
    case ValueRule::Kind::kIpv4:
      if (ParseInt32(text, value) || PackedIpv4(text)) return {};
      return Quoted(entry.name) + " must be an IPv4 address a.b.c.d or an integer, not " + Quoted(text);
    case ValueRule::Kind::kRange:
      if (ParseInt32(text, value) && value >= entry.rule.low && value <= entry.rule.high) return {};
      return Quoted(entry.name) + " must be an integer from " + std::to_string(entry.rule.low) + " to " +
             std::to_string(entry.rule.high) + ", not " + Quoted(text);
  }
  return {};
}

int ClampToRule(const SettingEntry& entry, int value) {
  // Only Range rules clamp: Range(-100, 0) turns 5 into 0 and -200 into -100. Any and Ipv4 values
  // pass unchanged.
  if (entry.rule.kind != ValueRule::Kind::kRange) return value;
  return std::clamp(value, entry.rule.low, entry.rule.high);
}

std::optional<std::string> GetValueText(const LiveSettings& settings, std::string_view name) {
  const SettingEntry* entry = FindSetting(name);
  if (entry == nullptr) return std::nullopt;
  switch (entry->type) {
    case SettingType::kInteger:
      // Integers come out in decimal, so an Ipv4 row shows the packed integer, such as 167772414,
      // not the dotted form.
      return std::to_string(settings.*(entry->intField));
    case SettingType::kText:
    case SettingType::kPassword:
      // Password values are held in clear in LiveSettings, so this returns the password in clear
      // text as UTF-8.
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
      // No rule check happens here: "Port" set to 70000 is stored as is. Only unparsable text is
      // refused, and Ipv4 rows also take a dotted address.
      if (!ParseInt32(text, value)) {
        const std::optional<int> address =
            entry->rule.kind == ValueRule::Kind::kIpv4 ? PackedIpv4(text) : std::optional<int>{};
        if (!address) return false;
        value = *address;
      }
      // Stream Method is the only setting brought into range here, in line with the table's note
      // that loading clamps only this one.
      if (entry->intField == &LiveSettings::streamMethod) value = ClampStreamMethod(value);
      settings.*(entry->intField) = value;
      return true;
    }
    case SettingType::kText:
    case SettingType::kPassword:
      // Text and Password values arrive as UTF-8 and are stored as UTF-16, while Title keeps the
      // UTF-8 bytes unchanged.
      settings.*(entry->textField) = Utf8ToUtf16(text);
      return true;
    case SettingType::kTitle:
      settings.*(entry->utf8Field) = std::string(text);
      return true;
  }
  return false;
}

}  // namespace vantrel
