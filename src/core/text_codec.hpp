#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

// MD5 (RFC 1321) of the bytes as 32 lower-case hex characters.
std::string Md5Hex(const void* data, std::size_t length);
inline std::string Md5Hex(std::string_view s) { return Md5Hex(s.data(), s.size()); }
// The raw 16-byte digest.
std::array<std::uint8_t, 16> Md5Digest(const void* data, std::size_t length);

// Standard base64 (RFC 4648), "=" padding, no line breaks. Input ends at the
// first zero byte, as the callers' texts do.
std::string Base64Encode(std::string_view text);

// Keeps 0-9, A-Z, a-z; every other byte becomes "%" and two lower-case hex
// digits. Input ends at the first zero byte.
std::string UrlEncode(std::string_view text);

// Upper-case hex of bytes, for configuration texts.
std::string HexUpper(const std::uint8_t* data, std::size_t length);

// ASCII case folding for protocol keywords and header names.
std::string AsciiLower(std::string_view text);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace vantrel
