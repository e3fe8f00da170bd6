/*
 * Moves the live settings into and out of a SettingsStore one catalog row at a time, and encodes
 * the password for the store. Each row's type selects the member pointer used and the conversion
 * applied: titles travel as UTF-16, and the password as an enciphered UTF-16LE blob. Loading
 * follows table order and falls back to a default-constructed LiveSettings for absent values.
 * Saving follows the save order, may skip unset optional rows, and ends with Flush.
 */
#include "settings/settings_store.hpp"

#include "core/stream_method.hpp"
#include "settings/password_cipher.hpp"
#include "settings/server_url.hpp"
#include "settings/settings_catalog.hpp"
#include "settings/text_convert.hpp"

namespace vantrel {

void RecomputeDerived(LiveSettings& settings) {
  settings.httpFamily = IsHttpFamily(StreamMethodFromInt(settings.streamMethod)) ? 1 : 0;
  settings.serverHost = ServerHostFromUrl(settings.url);
}

std::vector<std::uint8_t> EncodePasswordBlob(std::u16string_view password) {
  std::vector<std::uint8_t> blob;
  // Two bytes per unit, low byte first: "AB" becomes 41 00 42 00 before enciphering.
  blob.reserve(password.size() * 2);
  for (char16_t u : password) {
    blob.push_back(static_cast<std::uint8_t>(u & 0xFF));
    blob.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  PasswordCipher().Encipher(blob.data(), blob.size());
  return blob;
}

// The blob is taken by value, so deciphering in place alters only this copy.
std::u16string DecodePasswordBlob(std::vector<std::uint8_t> blob) {
  PasswordCipher().Decipher(blob.data(), blob.size());
  std::u16string password;
  for (std::size_t i = 0; i + 1 < blob.size(); i += 2) {
    const auto unit = static_cast<char16_t>(blob[i] | (blob[i + 1] << 8));
    if (unit == 0) break;
    password.push_back(unit);
  }
  return password;
}

namespace {

void LoadEntry(SettingsStore& store, const SettingEntry& entry, LiveSettings& settings) {
  // Built once and used as the default for every absent value.
  static const LiveSettings defaults;
  {
    const std::string name = entry.name;
    switch (entry.type) {
      case SettingType::kInteger:
        settings.*(entry.intField) = store.ReadInt(entry.section, name, defaults.*(entry.intField));
        // Only rows marked kClamp are clamped, whether the value came from the store or from the
        // default.
        if (entry.load == LoadRule::kClamp) settings.*(entry.intField) = ClampToRule(entry, settings.*(entry.intField));
        break;
      case SettingType::kText:
        settings.*(entry.textField) = store.ReadText(entry.section, name, defaults.*(entry.textField));
        break;
      case SettingType::kTitle:
        settings.*(entry.utf8Field) =
            Utf16ToUtf8(store.ReadText(entry.section, name, Utf8ToUtf16(defaults.*(entry.utf8Field))));
        break;
      case SettingType::kPassword:
        settings.*(entry.textField) =
            DecodePasswordBlob(store.ReadBlob(entry.section, name).value_or(std::vector<std::uint8_t>{}));
        break;
    }
  }
}

}  // namespace

void LoadRegistrySettings(SettingsStore& store, LiveSettings& settings) {
  for (const SettingEntry& entry : SettingsInLoadOrder()) LoadEntry(store, entry, settings);
  // Clamped only after all rows are read, and the derived values are recomputed after that, since
  // the HTTP flag depends on the clamped method.
  settings.streamMethod = ClampStreamMethod(settings.streamMethod);
  RecomputeDerived(settings);
}

void LoadStoreOnlySettings(SettingsStore& store, LiveSettings& settings) {
  // Rows with a negative file position are the ones a settings file lacks. Unlike
  // LoadRegistrySettings, this neither clamps the stream method nor recomputes anything
  // afterwards.
  for (const SettingEntry& entry : SettingsInLoadOrder())
    if (entry.filePosition < 0) LoadEntry(store, entry, settings);
}

namespace {

// A row listed only when set is written only when it differs from its
// default or the store already holds it: a store that never had the option
// stays without it.
bool LeftOut(SettingsStore& store, const SettingEntry& entry, const LiveSettings& settings) {
  static const LiveSettings defaults;
  // Rows not marked kIfSet, and rows the store already holds, are always written.
  if (entry.dump != DumpRule::kIfSet || store.Contains(entry.section, entry.name)) return false;
  // Both values are compared as text through GetValueText, so one comparison serves every row
  // type.
  return GetValueText(settings, entry.name) == GetValueText(defaults, entry.name);
}

}  // namespace

void SaveRegistrySettings(SettingsStore& store, const LiveSettings& settings) {
  for (const SettingEntry& entry : SettingsCatalog()) {
    if (LeftOut(store, entry, settings)) continue;
    switch (entry.type) {
      case SettingType::kInteger:
        store.WriteInt(entry.section, entry.name, settings.*(entry.intField));
        break;
      case SettingType::kText:
        store.WriteText(entry.section, entry.name, settings.*(entry.textField));
        break;
      case SettingType::kTitle:
        store.WriteText(entry.section, entry.name, Utf8ToUtf16(settings.*(entry.utf8Field)));
        break;
      case SettingType::kPassword:
        store.WriteBlob(entry.section, entry.name, EncodePasswordBlob(settings.*(entry.textField)));
        break;
    }
  }
  store.Flush();
}

}  // namespace vantrel
