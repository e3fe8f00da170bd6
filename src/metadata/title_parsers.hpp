#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/title_source.hpp"

namespace vantrel {

// Pure functions that turn what the title sources read into title text.
// Every one of them bounds its reads to the bytes it is given; any thread.

// A value of 1024 characters or more counts as absent.
inline constexpr std::size_t kTitleFieldMax = 1024;

// Record-end bytes of the two serial formats.
inline constexpr char kSimianRecordEnd = '\n';
inline constexpr char kNexgenRecordEnd = '^';

// "artist", then " - " and the title (the dash only after an artist), then
// " - album", then " - year"; empty parts are left out.
std::string ComposeTitle(std::string_view artist, std::string_view title, std::string_view album = {},
                         std::string_view year = {});

// One serial record (without its record-end byte) of source 3 (Simian) or 4
// (NexGen). Keys are found case-insensitively anywhere in the record; values
// keep their case. Nothing when neither "artist" nor "title" is present.
std::optional<std::string> ParseSerialRecord(std::string_view record, int metadataType);

// The first piece of an HTTP status response of source 5. "[Unknown]" counts
// as absent; nothing when neither artist nor title remains.
std::optional<std::string> ParseHttpStatusResponse(std::string_view response);

// The fixed request of the HTTP title poll.
std::string_view HttpStatusRequest();

// TCP title records of source 6: a little-endian 32-bit length N (these four
// bytes included), integer checks at 12, 108 and 112, texts at 132 and 192.
inline constexpr std::uint32_t kTcpRecordMin = 196;
inline constexpr std::uint32_t kTcpRecordMax = 64 * 1024;

enum class TcpRecordResult {
  kTitle,      // a title was taken (possibly empty)
  kSkipped,    // an integer check failed: the record is ignored
  kMalformed,  // too short, too long, or a text runs to the record's end
};

// `record` is the whole record, length field included. `title` is set only
// for kTitle.
TcpRecordResult ParseTcpRecord(std::string_view record, std::string& title);

// The 32-bit length at the start of a record (4 bytes needed).
std::uint32_t TcpRecordLength(const unsigned char* first4);

// "a.b.c.d" of an address packed with the first octet in the most
// significant byte ("Nexgen Client IP").
std::string DottedAddress(std::uint32_t packed);

// The bytes read from a title file, decoded: UTF-16LE after FF FE (at most
// 1024 code units, up to the first zero unit, line breaks kept, converted to
// UTF-8), else 8-bit text of at most 1024 bytes with an optional EF BB BF
// removed, cut at the first CR, LF or zero byte.
std::string DecodeTitleFile(std::string_view bytes);

// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);

}  // namespace vantrel
