/*
 * Turns raw title bytes into valid UTF-8 with no control characters and a bounded length.
 * PrepareTitle chains the three steps in a fixed order: repair first, because ReplaceControls and
 * BoundUtf8 assume valid input, and bound last, because replacing a two-byte C1 character with one
 * space can shrink the text.
 */
#include "core/title_text.hpp"

#include <cstdint>

namespace vantrel {

namespace {
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at text[i], or 0 when there is none.
std::size_t ValidSequence(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<std::uint8_t>(text[i]);
  if (b0 < 0x80) return 1;
  std::size_t n = 0;
  char32_t cp = 0;
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms; like stray continuation
  // bytes and leads above 0xF4 they fall to the final else.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<std::uint8_t>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Example: ED A0 80 decodes to 0xD800 and fails the surrogate test; F4 90 80 80 decodes to
  // 0x110000 and fails the range test.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;  // overlong
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;                        // surrogate
  if (cp > 0x10FFFF) return 0;
  return n;
}
}  // namespace

std::string RepairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\0') break;
    const std::size_t n = ValidSequence(text, i);
    if (n == 0) {
      out += kReplacement;
      ++i;
      // The continuation bytes of the broken sequence go with it.
      while (i < text.size() && (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80) ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string BoundUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  std::size_t end = maxBytes;
  // Step back over continuation bytes to the start of the cut character.
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string ReplaceControls(std::string_view validUtf8) {
  std::string out;
  out.reserve(validUtf8.size());
  for (std::size_t i = 0; i < validUtf8.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(validUtf8[i]);
    if (b < 0x20 || b == 0x7F) {
      out.push_back(' ');
    } else if (b == 0xC2 && i + 1 < validUtf8.size() && static_cast<std::uint8_t>(validUtf8[i + 1]) <= 0x9F) {
      out.push_back(' ');  // U+0080..U+009F (the lead byte is followed by 0x80..0x9F)
      ++i;
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

std::string PrepareTitle(std::string_view text, bool* repaired, bool* cut, bool* controls) {
  const std::string repairedText = RepairUtf8(text);
  // A text cut at a zero byte also counts as repaired, since the result differs from the input.
  if (repaired != nullptr) *repaired = repairedText != text;
  std::string valid = ReplaceControls(repairedText);
  if (controls != nullptr) *controls = valid != repairedText;
  std::string bounded = BoundUtf8(valid, kMaxSentTitleBytes);
  if (cut != nullptr) *cut = bounded.size() != valid.size();
  return bounded;
}

}  // namespace vantrel
