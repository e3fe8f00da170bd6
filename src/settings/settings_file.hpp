#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/live_settings.hpp"

namespace vantrel {

// Settings files (".vtlses"): one complete copy of the live settings as the
// binary record CSettings: a version (1), then the fields in a fixed order
// (the file positions of setting_fields.hpp),
// 32-bit little-endian integers and length-prefixed UTF-16 strings, the
// password as enciphered UTF-8 bytes. Pure byte functions plus thin file
// wrappers; user-interface thread in practice, no state between calls.

inline constexpr std::int32_t kSettingsFileVersion = 1;
inline constexpr const char* kSettingsFileExtension = "vtlses";

// The three format errors, as shown to the operator.
inline constexpr const char* kUnknownFileFormatVersionText = "Unknown File Format";
inline constexpr const char* kUnexpectedEndOfFileText = "Unexpected end of file.";
inline constexpr const char* kUnknownFileFormatText = "Unknown file format";

// Files longer than this are read only up to it; the fields of a real file
// are far shorter, and trailing bytes are ignored anyway.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{16} * 1024 * 1024;

// The record as it travels through a file: texts UTF-16 (the title too), the
// password as UTF-8 bytes in clear.
struct CSettings {
  int loaded = 0;  // 1 only after a complete read; never written
  // One member per row of setting_fields.hpp, of the row's file type.
#define VANTREL_FILE_MEMBER(member, name, section, type, def, save, file, rule) setting_types::File##type member{};
  VANTREL_SETTING_FIELDS(VANTREL_FILE_MEMBER)
#undef VANTREL_FILE_MEMBER

  static CSettings FromLive(const LiveSettings& live);
  // Copies every field into the live settings: "Stream Method" clamped,
  // "Title" to UTF-8, the password to UTF-16, then RecomputeDerived. The
  // selection texts are left to DeriveSelectionTexts.
  void ApplyTo(LiveSettings& live) const;

  bool operator==(const CSettings&) const = default;
};

// One string in the file's encoding: marker FF FE FF, the length in its
// shortest form, the UTF-16LE code units.
void AppendFileString(std::vector<std::uint8_t>& out, std::u16string_view text);

std::vector<std::uint8_t> SerializeSettings(const CSettings& record);
std::vector<std::uint8_t> SerializeSettings(const LiveSettings& live);

// 0 and `record` filled (loaded = 1); 1 and `message` set to one of the
// three format texts, `record` unspecified.
int ParseSettingsBytes(const std::uint8_t* data, std::size_t size, CSettings& record, std::string& message);
// 0 and the live settings replaced; 1 with the message and the live
// settings untouched.
int ParseSettingsBytes(const std::vector<std::uint8_t>& bytes, LiveSettings& live, std::string& message);

// 0 on success. 1 when the file cannot be opened or read (message: the
// system's error text) or is malformed (message: the format text); the live
// settings are unchanged then.
int ReadSettingsFile(const std::string& path, LiveSettings& live, std::string& message);
// 0 on success, 1 when the file cannot be created or written (message: the
// system's error text). A new file is created with mode 0600 because it
// holds the password; an existing file keeps its mode.
int WriteSettingsFile(const std::string& path, const LiveSettings& live, std::string& message);
int WriteSettingsFile(const std::string& path, const LiveSettings& live);

}  // namespace vantrel
