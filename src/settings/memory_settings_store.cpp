/*
 * Keeps every value in a map keyed by section and name. Each value is a variant, so a key holds an
 * int, a UTF-16 text or a byte blob. Each read and each write also appends its key to readOrder or
 * writeOrder, so a test can check the order in which a loader or saver touched the store.
 */
#include "settings/memory_settings_store.hpp"

namespace vantrel {

int MemorySettingsStore::ReadInt(const std::string& section, const std::string& name, int defaultValue) {
  readOrder.emplace_back(section, name);
  const auto it = values.find({section, name});
  if (it == values.end()) return defaultValue;
  // A key that holds another type reads as a miss, so ReadInt on a stored text returns
  // defaultValue and still counts as a read.
  const int* v = std::get_if<int>(&it->second);
  return v != nullptr ? *v : defaultValue;
}

std::u16string MemorySettingsStore::ReadText(const std::string& section, const std::string& name,
                                             const std::u16string& defaultValue) {
  readOrder.emplace_back(section, name);
  const auto it = values.find({section, name});
  if (it == values.end()) return defaultValue;
  const auto* v = std::get_if<std::u16string>(&it->second);
  return v != nullptr ? *v : defaultValue;
}

std::optional<std::vector<std::uint8_t>> MemorySettingsStore::ReadBlob(const std::string& section,
                                                                       const std::string& name) {
  readOrder.emplace_back(section, name);
  const auto it = values.find({section, name});
  if (it == values.end()) return std::nullopt;
  const auto* v = std::get_if<std::vector<std::uint8_t>>(&it->second);
  if (v == nullptr) return std::nullopt;
  return *v;
}

void MemorySettingsStore::WriteInt(const std::string& section, const std::string& name, int value) {
  writeOrder.emplace_back(section, name);
  // A write replaces the value whatever its old type, so a key written as text and then as int
  // reads as an int afterwards.
  values[{section, name}] = value;
}

void MemorySettingsStore::WriteText(const std::string& section, const std::string& name, const std::u16string& value) {
  writeOrder.emplace_back(section, name);
  values[{section, name}] = value;
}

void MemorySettingsStore::WriteBlob(const std::string& section, const std::string& name,
                                    const std::vector<std::uint8_t>& value) {
  writeOrder.emplace_back(section, name);
  values[{section, name}] = value;
}

// Unlike the reads, Contains records nothing in readOrder.
bool MemorySettingsStore::Contains(const std::string& section, const std::string& name) {
  return values.count({section, name}) != 0;
}

}  // namespace vantrel
