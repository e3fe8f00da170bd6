#pragma once

#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "settings/settings_store.hpp"

namespace vantrel {

// A settings store held in memory, for tests and for runs that must not touch
// the user's store. Records the order of writes.
class MemorySettingsStore : public SettingsStore {
 public:
  using Value = std::variant<int, std::u16string, std::vector<std::uint8_t>>;
  using Key = std::pair<std::string, std::string>;  // section, name

  int ReadInt(const std::string& section, const std::string& name, int defaultValue) override;
  std::u16string ReadText(const std::string& section, const std::string& name,
                          const std::u16string& defaultValue) override;
  std::optional<std::vector<std::uint8_t>> ReadBlob(const std::string& section, const std::string& name) override;

  bool Contains(const std::string& section, const std::string& name) override;
  void WriteInt(const std::string& section, const std::string& name, int value) override;
  void WriteText(const std::string& section, const std::string& name, const std::u16string& value) override;
  void WriteBlob(const std::string& section, const std::string& name, const std::vector<std::uint8_t>& value) override;

  std::map<Key, Value> values;
  std::vector<Key> writeOrder;
  std::vector<Key> readOrder;
};

}  // namespace vantrel
