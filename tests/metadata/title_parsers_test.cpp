/*
 * Table-driven tests for the title parsers: serial records of types 3 and 4, the HTTP status
 * reply, binary TCP title records, dotted IPv4 text and title-file decoding. Each row carries a
 * name through SCOPED_TRACE, so a failure points to the rule it broke. A final test feeds random
 * and truncated input to the four parsers from heap buffers of exact length. It checks that each
 * result stays within a size bound derived from the input.
 */
#include "metadata/title_parsers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vantrel {
namespace {

using namespace std::string_literals;

// One row holds the record type passed to ParseSerialRecord, the raw record, and the expected
// title, or nullopt when the parser must find nothing.
struct SerialCase {
  const char* name;
  int type;
  std::string record;
  std::optional<std::string> title;
};

TEST(SerialRecord, CompositionKeysAndDelimiters) {
  const std::string longValue(1024, 'x');
  // The fields join as artist, title, album and year. With type 3 a ~ is ordinary text, so
  // ARTIST's value runs to the next ^ and becomes 'Joe~TITLE=Song', while TITLE is still found
  // inside it. Whatever single character follows a key is skipped. A key at the end gives an empty
  // title rather than none, and a 1024-character value is dropped while 1023 characters are kept.
  const SerialCase cases[] = {
      {"all four fields", 3, "ARTIST=Joe^TITLE=Song^ALBUM=Best^YEAR=1999", "Joe - Song - Best - 1999"},
      {"nexgen fields split by tilde", 4, "~ARTIST=Joe~TITLE=Song", "Joe - Song"},
      {"tilde is no delimiter for simian", 3, "~ARTIST=Joe~TITLE=Song", "Joe~TITLE=Song - Song"},
      {"album alone gives nothing", 3, "ALBUM=Best", std::nullopt},
      {"title and year", 3, "TITLE=Song^YEAR=1999", "Song - 1999"},
      {"artist alone", 3, "ARTIST=Joe", "Joe"},
      {"lower-case keys, case kept", 3, "artist=joe^title=song", "joe - song"},
      {"mixed-case keys, case kept", 4, "ArTiSt=Joe~TiTlE=SONG", "Joe - SONG"},
      {"value ends at CR", 3, "ARTIST=Joe\r^TITLE=Song", "Joe - Song"},
      {"the first occurrence counts", 3, "TITLE=One^TITLE=Two", "One"},
      {"any character after the key is skipped", 3, "ARTIST:Joe^TITLE Song", "Joe - Song"},
      {"garbage", 3, "\x01\x02zzz", std::nullopt},
      {"empty record", 4, "", std::nullopt},
      {"key at the very end", 3, "ARTIST", ""},
      {"a value of 1024 characters counts as absent", 3, "ARTIST=" + longValue + "^TITLE=Song", "Song"},
      {"a value of 1023 characters is kept", 3, "TITLE=" + longValue.substr(1), longValue.substr(1)},
      {"the record ends at a zero byte", 3, "ARTIST=Joe\0TITLE=Song"s, "Joe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseSerialRecord(c.record, c.type), c.title);
  }
}

// An empty part is left out along with its separator. An album with neither artist nor title still
// gets the leading ' - ', as the row giving ' - B' shows.
TEST(SerialRecord, ComposeLeavesOutEmptyParts) {
  struct {
    const char *artist, *title, *album, *year, *out;
  } cases[] = {
      {"A", "T", "", "", "A - T"}, {"", "T", "", "", "T"},      {"A", "", "", "", "A"},
      {"", "", "B", "", " - B"},   {"", "T", "", "Y", "T - Y"}, {"A", "", "B", "Y", "A - B - Y"},
  };
  for (const auto& c : cases) EXPECT_EQ(ComposeTitle(c.artist, c.title, c.album, c.year), c.out);
}

struct HttpCase {
  const char* name;
  std::string response;
  std::optional<std::string> title;
};

TEST(HttpStatus, ArtistTitleAndUnknown) {
  // Keys match in any case and may sit inside other text. In 'xARTISTS=Many' the key ARTIST
  // matches, the one character after it ('S') is skipped, and '=Many' is the value. A CR ends a
  // value but an LF does not. Only '[Unknown]' in exactly that case counts as unknown.
  const HttpCase cases[] = {
      {"both", "HTTP/1.0 200 OK\r\n\r\nARTIST=Joe\r\nTITLE=Song\r\n", "Joe - Song"},
      {"artist unknown", "ARTIST=[Unknown]\r\nTITLE=News\r\n", "News"},
      {"both unknown", "ARTIST=[Unknown]\r\nTITLE=[Unknown]\r\n", std::nullopt},
      {"case-insensitive keys", "Artist=Joe\r\ntItLe=Song\r\n", "Joe - Song"},
      {"an LF does not end a value", "TITLE=Song\nMORE\r\n", "Song\nMORE"},
      {"value runs to the end", "TITLE=Song", "Song"},
      {"nothing known", "HTTP/1.0 404 Not Found\r\n\r\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"key at the very end", "xxartist", ""},
      {"[unknown] in another case is a title", "TITLE=[unknown]\r\n", "[unknown]"},
      {"stops at a zero byte", "TITLE=So\0ng\r\n"s, "So"},
      {"artist key inside a word", "xARTISTS=Many\r\n", "=Many"},
      {"a value of 1024 characters counts as absent", "TITLE=" + std::string(1024, 'y') + "\r\nARTIST=Joe", "Joe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseHttpStatusResponse(c.response), c.title);
  }
}

TEST(HttpStatus, RequestBytes) {
  // The bytes are compared exactly, and HTTP/1.0 stands on its own line after the User-Agent
  // header.
  EXPECT_EQ(HttpStatusRequest(),
            "GET /x/query.cgi?q=status\r\nUser-Agent: Mozilla/3.0 (compatible)\r\nHTTP/1.0\r\n\r\n");
}

// A TCP title record: length, the three checked integers, two texts.
std::string TcpRecord(const std::string& first, const std::string& second, std::uint32_t at12 = 2,
                      std::uint32_t at108 = 1, std::int32_t at112 = 0, std::size_t size = 0) {
  // The size is 192 header bytes plus the first text and its zero terminator, never under 196; for
  // 'Joe' that is max(192 + 3 + 1, 196) = 196. An explicit size replaces the sum but keeps the
  // floor of 196.
  std::string r(std::max<std::size_t>(size != 0 ? size : 192 + first.size() + 1, 196), '\0');
  // Stores v little-endian, with its lowest byte at offset.
  auto put = [&](std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) r[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // The length field always equals the buffer's full size, so any later truncation leaves a length
  // longer than the bytes actually present.
  put(0, static_cast<std::uint32_t>(r.size()));
  put(12, at12);
  put(108, at108);
  put(112, static_cast<std::uint32_t>(at112));
  // The second text starts at 132 and the first at 192; the zero fill gives each its terminator,
  // so the second text must stay under 60 bytes to keep its zero before offset 192.
  r.replace(132, second.size(), second);
  r.replace(192, first.size(), first);
  return r;
}

TEST(TcpRecord, ChecksAndComposition) {
  // A title joins the first text and then the second with ' - ', leaving out an empty one. A
  // record is skipped when offset 12 is not 2, when offset 108 is 0, or when offset 112 is
  // negative. Lengths under 196 or over 65536 are malformed, and exactly 65536 is accepted.
  struct Case {
    const char* name;
    std::string record;
    TcpRecordResult result;
    std::string title;
  } cases[] = {
      {"first and second text", TcpRecord("Joe", "Song"), TcpRecordResult::kTitle, "Joe - Song"},
      {"second text empty", TcpRecord("Joe", ""), TcpRecordResult::kTitle, "Joe"},
      {"first text empty", TcpRecord("", "Song"), TcpRecordResult::kTitle, "Song"},
      {"both empty", TcpRecord("", ""), TcpRecordResult::kTitle, ""},
      {"offset 12 is 3", TcpRecord("Joe", "Song", 3), TcpRecordResult::kSkipped, ""},
      {"offset 108 is 0", TcpRecord("Joe", "Song", 2, 0), TcpRecordResult::kSkipped, ""},
      {"offset 112 negative", TcpRecord("Joe", "Song", 2, 1, -1), TcpRecordResult::kSkipped, ""},
      {"offset 112 positive", TcpRecord("Joe", "Song", 2, 1, 7), TcpRecordResult::kTitle, "Joe - Song"},
      {"shorter than 196", TcpRecord("Joe", "Song").substr(0, 195), TcpRecordResult::kMalformed, ""},
      {"above 64 KiB", TcpRecord("Joe", "Song", 2, 1, 0, 64 * 1024 + 1), TcpRecordResult::kMalformed, ""},
      {"exactly 64 KiB", TcpRecord("Joe", "Song", 2, 1, 0, 64 * 1024), TcpRecordResult::kTitle, "Joe - Song"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string title;
    // The title is checked on every row; after a skipped or malformed record it must still be
    // empty.
    EXPECT_EQ(ParseTcpRecord(c.record, title), c.result);
    EXPECT_EQ(title, c.title);
  }
  // A first text that runs to the record's end has no terminator.
  std::string open = TcpRecord("", "Song");
  // With every byte from 192 to the end set to 'x', the first text has no zero byte, so the record
  // must be rejected rather than read past its end.
  for (std::size_t i = 192; i < open.size(); ++i) open[i] = 'x';
  std::string title;
  EXPECT_EQ(ParseTcpRecord(open, title), TcpRecordResult::kMalformed);
}

TEST(TcpRecord, DottedAddress) {
  // The integer is in host order with the first octet in the high byte: 167772414 = 10 × 16777216
  // + 254, which gives 10.0.0.254.
  EXPECT_EQ(DottedAddress(167772414u), "10.0.0.254");
  EXPECT_EQ(DottedAddress(2130706433u), "127.0.0.1");
  EXPECT_EQ(DottedAddress(0xFFFFFFFFu), "255.255.255.255");
  EXPECT_EQ(DottedAddress(0), "0.0.0.0");
}

TEST(TitleFileText, EncodingsAndLimits) {
  // Builds little-endian UTF-16 bytes, preceded by the FF FE byte-order mark unless mark is false.
  auto utf16 = [](const std::u16string& text, bool mark = true) {
    std::string out = mark ? "\xFF\xFE" : "";
    for (char16_t c : text) {
      out += static_cast<char>(c & 0xFF);
      out += static_cast<char>(c >> 8);
    }
    return out;
  };
  // 1500 units of 'a' after the mark, well past the 1024-unit cut.
  const std::string longUnits = utf16(std::u16string(1500, u'a'));
  // Only the first line of 8-bit or UTF-8 text is kept, ended by an LF with any CR before it
  // dropped. UTF-16 keeps its line breaks and is converted to UTF-8, with an unpaired surrogate
  // turned into U+FFFD. Both forms end at a zero unit and are cut at 1024 units. An odd last byte
  // after the mark still yields its character, so 'A\0B' gives 'AB'. A lone FF is too short for a
  // mark and passes through as 8-bit text.
  struct Case {
    const char* name;
    std::string bytes;
    std::string title;
  } cases[] = {
      {"first line of 8-bit text", "ARTIST - TITLE\r\nsecond line\r\n", "ARTIST - TITLE"},
      {"LF alone ends the line", "A\nB", "A"},
      {"UTF-8 mark removed",
       "\xEF\xBB\xBF"
       "Bj\xC3\xB6rk",
       "Bj\xC3\xB6rk"},
      {"UTF-8 without a mark", "Bj\xC3\xB6rk", "Bj\xC3\xB6rk"},
      {"UTF-16 one line", utf16(u"J\u00f3ga"), "J\xC3\xB3ga"},
      {"UTF-16 keeps its line breaks", utf16(u"One\r\nTwo"), "One\r\nTwo"},
      {"UTF-16 surrogate pair", utf16(u"\U0001F3B5"), "\xF0\x9F\x8E\xB5"},
      {"UTF-16 unpaired surrogate", utf16(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD"},
      {"UTF-16 ends at a zero unit", utf16(u"Ab") + std::string("\0\0Cd", 4), "Ab"},
      {"UTF-16 cut at 1024 units", longUnits, std::string(1024, 'a')},
      {"UTF-16 odd last byte",
       "\xFF\xFE"
       "A\0B"s,
       "AB"},
      {"8-bit cut at 1024 bytes", std::string(1500, 'b'), std::string(1024, 'b')},
      {"8-bit ends at a zero byte", "Ab\0cd"s, "Ab"},
      {"empty file", "", ""},
      {"a lone FF", "\xFF", "\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeTitleFile(c.bytes), c.title);
  }
}

// Malformed input for every parser: random bytes, random mixtures of the
// parsers' own key texts, and every truncation of valid input. Under ASan a
// read past a buffer fails the run; here the results must stay bounded.
TEST(MalformedInput, NoParserReadsPastItsInput) {
  // A fixed seed draws the same inputs on every run, so a failure can be reproduced.
  std::mt19937 rng(20261213);
  // The pieces are the parsers' own keys, delimiters, line ends, the unknown marker, a zero byte
  // and both byte-order marks, so random mixes often come close to valid input.
  const std::vector<std::string> pieces = {"artist",    "TITLE", "album",    "YEAR",         "=", "^", "~", "\r", "\n",
                                           "[Unknown]", "\0"s,   "\xFF\xFE", "\xEF\xBB\xBF", "x"};
  auto randomText = [&](std::size_t maxPieces) {
    std::string s;
    // rng() % maxPieces pieces are drawn, so maxPieces 40 gives 0 to 39 of them.
    const std::size_t n = rng() % maxPieces;
    for (std::size_t i = 0; i < n; ++i) {
      // About one draw in three adds a raw random byte instead of a piece.
      if (rng() % 3 == 0) {
        s += static_cast<char>(rng() & 0xFF);
      } else {
        s += pieces[rng() % pieces.size()];
      }
    }
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    // Every hundredth input can run to 1999 pieces, long enough to reach the 1024 limits; the rest
    // stay short.
    const std::string text = randomText(i % 100 == 0 ? 2000 : 40);
    // Heap copies exactly as long as the input, so ASan sees any over-read.
    const std::vector<char> heap(text.begin(), text.end());
    const std::string_view view(heap.data(), heap.size());
    // Serial types 3 and 4 alternate with i.
    if (auto t = ParseSerialRecord(view, 3 + i % 2)) {
      // At most four fields, each no longer than the input, joined by three ' - ' separators: 4 ×
      // size + 9. The HTTP title has two fields and one separator, hence 2 × size + 3.
      EXPECT_LE(t->size(), 4 * view.size() + 9);
    }
    if (auto t = ParseHttpStatusResponse(view)) {
      EXPECT_LE(t->size(), 2 * view.size() + 3);
    }
    // At most 1024 units are kept, and none becomes more than 3 UTF-8 bytes (a surrogate pair
    // gives 4 bytes for 2 units), hence 3 × 1024.
    EXPECT_LE(DecodeTitleFile(view).size(), 3 * 1024u);
    std::string title;
    // The result is not checked here; only the call on the exact-length buffer is exercised.
    ParseTcpRecord(view, title);
  }
  const std::string valid = TcpRecord("Joe", "Song");
  // Every prefix from 0 bytes up to the whole record is tried. Each shorter one must be malformed,
  // because its length field still says 196.
  for (std::size_t n = 0; n <= valid.size(); ++n) {
    const std::vector<char> heap(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n));
    std::string title;
    const auto result = ParseTcpRecord(std::string_view(heap.data(), heap.size()), title);
    EXPECT_EQ(result, n == valid.size() ? TcpRecordResult::kTitle : TcpRecordResult::kMalformed) << n;
  }
  // Random records with a valid header and random text bytes.
  for (int i = 0; i < 5000; ++i) {
    // Valid header fields and a size from 196 to 495. From offset 132 on come lowercase letters
    // with about one byte in eight zero, so the texts end at random places or not at all.
    std::string r = TcpRecord("", "", 2, 1, 0, 196 + rng() % 300);
    for (std::size_t k = 132; k < r.size(); ++k) r[k] = (rng() % 8 == 0) ? '\0' : static_cast<char>('a' + rng() % 26);
    const std::vector<char> heap(r.begin(), r.end());
    std::string title;
    const auto result = ParseTcpRecord(std::string_view(heap.data(), heap.size()), title);
    if (result == TcpRecordResult::kTitle) {
      // Whatever title comes out cannot be longer than the record it came from.
      EXPECT_LE(title.size(), r.size());
    }
  }
}

}  // namespace
}  // namespace vantrel
