#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// Conversions between the UTF-16 texts of the live settings and the byte
// texts the rest of the program speaks. Pure functions, any thread.

// Malformed input (unpaired surrogates, bad UTF-8 sequences) becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Takes the low byte of each UTF-16 unit, no code-page conversion: the form
// in which texts are sent to servers.
std::string NarrowLowByte(std::u16string_view text);

// The 8-bit code page of settings files and of the operator's terminal-less
// paths: each byte is the code point of the same value (Latin-1).
std::u16string Latin1ToUtf16(std::string_view text);

}  // namespace vantrel
