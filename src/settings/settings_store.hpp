#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/live_settings.hpp"
#include "settings/server_url.hpp"

namespace vantrel {

// The per-user settings store: named values in sections, of three types.
// Absent values give the caller's default. Writes are not checked. Used on
// the user-interface thread only.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  virtual int ReadInt(const std::string& section, const std::string& name, int defaultValue) = 0;
  virtual std::u16string ReadText(const std::string& section, const std::string& name,
                                  const std::u16string& defaultValue) = 0;
  // Empty optional when the value is absent (or not a blob).
  virtual std::optional<std::vector<std::uint8_t>> ReadBlob(const std::string& section, const std::string& name) = 0;

  // Whether the store holds a value of any type under the name.
  virtual bool Contains(const std::string& section, const std::string& name) = 0;

  virtual void WriteInt(const std::string& section, const std::string& name, int value) = 0;
  virtual void WriteText(const std::string& section, const std::string& name, const std::u16string& value) = 0;
  virtual void WriteBlob(const std::string& section, const std::string& name,
                         const std::vector<std::uint8_t>& value) = 0;
  // Pushes buffered writes to their medium; SaveRegistrySettings ends with it.
  virtual void Flush() {}
};

// Fills every stored setting from the store, in the load order, with the
// defaults for absent values; clamps "Stream Method" and recomputes the
// derived values (the selection texts are left to DeriveSelectionTexts).
void LoadRegistrySettings(SettingsStore& store, LiveSettings& settings);
// Only the settings a settings file does not carry (the store-only table):
// a run from a settings file takes them from the store.
void LoadStoreOnlySettings(SettingsStore& store, LiveSettings& settings);
// Writes every stored setting in the save order, then flushes the store. A
// row dumped only when set is left out while it holds its default and the
// store has no value for it.
void SaveRegistrySettings(SettingsStore& store, const LiveSettings& settings);

// The HTTP-family flag and the server host.
void RecomputeDerived(LiveSettings& settings);

// "Pass" in the store: UTF-16LE code units, enciphered.
std::vector<std::uint8_t> EncodePasswordBlob(std::u16string_view password);
// Deciphers; n / 2 code units (an odd last byte is ignored), up to the first
// zero unit.
std::u16string DecodePasswordBlob(std::vector<std::uint8_t> blob);

}  // namespace vantrel
