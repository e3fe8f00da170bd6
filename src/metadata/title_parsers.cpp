/*
 * Pure parsers turn bytes read by the title sources into title text. Serial and HTTP parsing
 * lower-cases a copy to find keys without regard to case, then cuts each value from the original
 * text at the same offsets, so values keep their case. TCP records are checked and split at fixed
 * offsets, and title files are decoded from UTF-16LE or 8-bit text. ComposeTitle joins the parts
 * in the same way for every source.
 */
#include "metadata/title_parsers.hpp"

#include <array>
#include <cstring>

namespace vantrel {

namespace {

// Only ASCII letters are changed, one byte for one, so offsets in the lower copy match the
// original.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCopy(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

// The text up to its first zero byte, as the sources' C strings end there.
std::string_view UpToZero(std::string_view text) {
  const auto zero = text.find('\0');
  return zero == std::string_view::npos ? text : text.substr(0, zero);
}

struct Field {
  bool found = false;
  std::string_view value;
};

// The value after `key` in `text` (searched in `lower`, its lower-case copy):
// it starts one character past the key and ends at the first delimiter.
Field FindField(std::string_view text, std::string_view lower, std::string_view key, std::string_view delimiters) {
  Field field;
  const auto at = lower.find(key);
  if (at == std::string_view::npos) return field;
  // One character past the key is skipped as the separator: in "Artist=Abba^", key "artist" at 0
  // gives start 7 and value "Abba". A key at the very end gives an empty value that still counts
  // as found.
  const std::size_t start = at + key.size() + 1;
  std::string_view value;
  if (start < text.size()) {
    value = text.substr(start);
    const auto end = value.find_first_of(delimiters);
    if (end != std::string_view::npos) value = value.substr(0, end);
  }
  // A value of kTitleFieldMax (1024) bytes or more is reported as not found.
  if (value.size() >= kTitleFieldMax) return field;
  field.found = true;
  field.value = value;
  return field;
}

// Reads four bytes with no bounds check; the caller must keep offset + 4 within the view.
std::uint32_t ReadLe32(std::string_view bytes, std::size_t offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
  return TcpRecordLength(p);
}

// Standard UTF-8 encoding in one to four bytes. Utf16LeToUtf8 passes only values up to 0x10FFFF.
void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Example: artist "", title "Song", album "Disc", year "1999" gives "Song - Disc - 1999".
std::string ComposeTitle(std::string_view artist, std::string_view title, std::string_view album,
                         std::string_view year) {
  std::string out(artist);
  if (!title.empty()) {
    if (!artist.empty()) out += " - ";
    out += title;
  }
  if (!album.empty()) {
    out += " - ";
    out += album;
  }
  if (!year.empty()) {
    out += " - ";
    out += year;
  }
  return out;
}

std::optional<std::string> ParseSerialRecord(std::string_view record, int metadataType) {
  record = UpToZero(record);
  // A NexGen value also ends at "~", its field separator.
  const std::string_view delimiters =
      metadataType == kMetadataSerialNexgen ? std::string_view("^~\r\n", 4) : std::string_view("^\r\n", 3);
  const std::string lower = LowerCopy(record);
  const Field artist = FindField(record, lower, "artist", delimiters);
  const Field title = FindField(record, lower, "title", delimiters);
  const Field album = FindField(record, lower, "album", delimiters);
  const Field year = FindField(record, lower, "year", delimiters);
  // A key that is present but has an empty value still counts, and it yields an empty part.
  if (!artist.found && !title.found) return std::nullopt;
  return ComposeTitle(artist.value, title.value, album.value, year.value);
}

std::optional<std::string> ParseHttpStatusResponse(std::string_view response) {
  response = UpToZero(response);
  const std::string lower = LowerCopy(response);
  auto take = [&](std::string_view key) {
    // Values end only at CR, so a line ending of CR LF ends each value.
    Field field = FindField(response, lower, key, "\r");
    // Only the exact, case-sensitive text "[Unknown]" is dropped.
    if (field.found && field.value == "[Unknown]") field.found = false;
    return field;
  };
  const Field artist = take("artist");
  const Field title = take("title");
  if (!artist.found && !title.found) return std::nullopt;
  return ComposeTitle(artist.found ? artist.value : std::string_view(), title.found ? title.value : std::string_view());
}

std::string_view HttpStatusRequest() {
  // PollOnce sends these bytes unchanged.
  return "GET /x/query.cgi?q=status\r\nUser-Agent: Mozilla/3.0 (compatible)\r\nHTTP/1.0\r\n\r\n";
}

std::uint32_t TcpRecordLength(const unsigned char* first4) {
  // Little-endian: the bytes C4 00 00 00 give 196, which is kTcpRecordMin.
  return static_cast<std::uint32_t>(first4[0]) | (static_cast<std::uint32_t>(first4[1]) << 8) |
         (static_cast<std::uint32_t>(first4[2]) << 16) | (static_cast<std::uint32_t>(first4[3]) << 24);
}

TcpRecordResult ParseTcpRecord(std::string_view record, std::string& title) {
  // The bounds here keep every fixed offset below, up to 192 plus its terminating zero, inside the
  // record.
  if (record.size() < kTcpRecordMin || record.size() > kTcpRecordMax) return TcpRecordResult::kMalformed;
  // The value at 112 is read as signed, so one with its top bit set is negative, and the record is
  // skipped.
  if (ReadLe32(record, 12) != 2 || ReadLe32(record, 108) != 1 || static_cast<std::int32_t>(ReadLe32(record, 112)) < 0)
    return TcpRecordResult::kSkipped;
  auto text = [&](std::size_t offset, std::string_view& out) {
    const auto zero = record.find('\0', offset);
    if (zero == std::string_view::npos) return false;
    out = record.substr(offset, zero - offset);
    return true;
  };
  std::string_view first, second;
  // Each text runs to its first zero byte. The text at 192 becomes the artist part and the text at
  // 132 the title part.
  if (!text(192, first) || !text(132, second)) return TcpRecordResult::kMalformed;
  title = ComposeTitle(first, second);
  return TcpRecordResult::kTitle;
}

std::string DottedAddress(std::uint32_t packed) {
  return std::to_string(packed >> 24) + "." + std::to_string((packed >> 16) & 0xFF) + "." +
         std::to_string((packed >> 8) & 0xFF) + "." + std::to_string(packed & 0xFF);
}

std::string Utf16LeToUtf8(std::string_view bytes) {
  std::string out;
  // An odd last byte is dropped by the integer division.
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint32_t u = unit(i);
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600, and i skips the pair.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A lone surrogate of either half becomes U+FFFD.
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::string DecodeTitleFile(std::string_view bytes) {
  constexpr std::size_t kUnitsMax = 1024;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // The read buffer starts cleared, so an odd last byte forms a unit with a
    // zero high byte.
    std::string units(bytes.substr(2, 2 * kUnitsMax));
    // The zero padding makes the odd last byte a whole unit.
    if (units.size() % 2 != 0) units.push_back('\0');
    std::size_t count = 0;
    while (count < units.size() / 2 && (units[2 * count] != '\0' || units[2 * count + 1] != '\0')) ++count;
    return Utf16LeToUtf8(std::string_view(units).substr(0, 2 * count));
  }
  // The 8-bit path: at most 1024 bytes, cut at the first zero byte.
  std::string_view text = UpToZero(bytes.substr(0, 1024));
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    text.remove_prefix(3);
  // Only the first line is kept; an empty first line gives an empty title.
  const auto lineEnd = text.find_first_of("\r\n");
  if (lineEnd != std::string_view::npos) text = text.substr(0, lineEnd);
  return std::string(text);
}

}  // namespace vantrel
