/*
 * Checks the binary settings file format, both through SerializeSettings and ParseSettingsBytes in
 * memory and through WriteSettingsFile and ReadSettingsFile on disk. Expected files are often
 * built by hand with little-endian integers and AppendFileString, field by field in file order, so
 * each field's place is checked. Failure cases start from the Marked() state and check that a
 * failed parse returns 1 with an exact message and leaves the settings untouched. The tests also
 * cover the string length forms, the older 8-bit strings, the stream method clamp and the
 * enciphered password block.
 */
#include "settings/settings_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "settings/password_cipher.hpp"
#include "settings/settings_store.hpp"

namespace vantrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends v as 4 little-endian bytes, so 8200 gives 08 20 00 00. PutU64 below does the same with 8
// bytes.
void PutI32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutU64(Bytes& b, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// All texts and the password empty.
LiveSettings EmptyTexts() {
  // RecomputeDerived is called after clearing so that derived fields such as serverHost match the
  // empty URL before any comparison.
  LiveSettings s;
  s.url.clear();
  s.user.clear();
  s.streamName.clear();
  s.streamDescription.clear();
  s.title.clear();
  s.genre.clear();
  s.fileLocation.clear();
  s.otsdjServer.clear();
  s.streamUrl.clear();
  s.password.clear();
  s.filename.clear();
  RecomputeDerived(s);
  return s;
}

// A distinct, recognisable live state to detect unwanted changes.
LiveSettings Marked() {
  // The port, title and password differ from what any test file carries, so any partial write by a
  // failed parse shows up in the comparison with a fresh Marked().
  LiveSettings s;
  s.port = 4242;
  s.title = "unchanged";
  s.password = u"keep";
  RecomputeDerived(s);
  return s;
}

// Makes a unique directory under /tmp and deletes it with everything in it when the object goes
// out of scope.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vantrel-settings-XXXXXX";
    // mkdtemp replaces the XXXXXX in the local pattern, and the result is copied into path_ before
    // the array goes out of scope.
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The 136 bytes are 20 integers of 4 bytes, 9 empty strings of 4 bytes, a password length of 4, an
// empty filename of 4 and three final integers: 80 + 36 + 4 + 4 + 12.
TEST(SettingsFileTest, EmptyTextsGive136BytesAndReadBackEqual) {
  LiveSettings original = EmptyTexts();
  original.streamMethod = 4;
  // -2 is written in two's complement, which is why the last 4 bytes are FE FF FF FF.
  original.nexgenClientIp = -2;
  RecomputeDerived(original);
  const Bytes bytes = SerializeSettings(original);
  ASSERT_EQ(bytes.size(), 136u);
  // version 1, "Audio Port No" 0, "Stream Method" 4, empty "URL".
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 16), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFE, 0xFF, 0}));
  // The file ends with "Connect", "Nexgen Server Port", "Nexgen Client IP".
  EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), (Bytes{0x08, 0x20, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));

  LiveSettings loaded = Marked();
  std::string message;
  // Parsing into Marked() and then comparing with the original shows that a successful parse
  // overwrites every field the file holds, and the derived ones too.
  ASSERT_EQ(ParseSettingsBytes(bytes, loaded, message), 0) << message;
  EXPECT_EQ(loaded, original);
}

// Every field in its place: distinct values throughout, the file written out
// by hand in the format's field order.
TEST(SettingsFileTest, EveryFieldInItsPlace) {
  LiveSettings s;
  int next = 100;
  // The 22 integer fields get 100, 101, 102 and so on in file order, so a field read from the
  // wrong place cannot compare equal by chance.
  for (int* field : {&s.audioPortNo,
                     &s.streamMethod,
                     &s.port,
                     &s.ttl,
                     &s.bitrate,
                     &s.encoder,
                     &s.sampleRate,
                     &s.channel,
                     &s.optimize,
                     &s.rtspType,
                     &s.metersOnOff,
                     &s.metadataType,
                     &s.enabled,
                     &s.comPort,
                     &s.otsdjServerPort,
                     &s.directoryListing,
                     &s.boardcastId,
                     &s.enableLocalBroadcast,
                     &s.sourceBroadcastId,
                     &s.connect,
                     &s.nexgenServerPort,
                     &s.nexgenClientIp})
    *field = next++;
  // The stream method is put back to 4 because 101 would be clamped to 6 on loading, and the round
  // trip would then differ.
  s.streamMethod = 4;
  s.url = u"u";
  s.user = u"us";
  s.streamName = u"n";
  s.streamDescription = u"d";
  // title is held as UTF-8 in LiveSettings, but the file string below is written from UTF-16 like
  // all the others.
  s.title = "t";
  s.genre = u"g";
  s.fileLocation = u"f";
  s.otsdjServer = u"o";
  s.streamUrl = u"w";
  s.filename = u"fn";
  s.password = u"pw";
  RecomputeDerived(s);

  Bytes want;
  auto i32 = [&](int v) { PutI32(want, static_cast<std::uint32_t>(v)); };
  auto str = [&](const std::u16string& t) { AppendFileString(want, t); };
  i32(1);
  i32(s.audioPortNo);
  i32(s.streamMethod);
  str(u"u");
  i32(s.port);
  i32(s.ttl);
  str(u"us");
  for (int v : {s.bitrate, s.encoder, s.sampleRate, s.channel, s.optimize, s.rtspType}) i32(v);
  str(u"n");
  str(u"d");
  str(u"t");
  str(u"g");
  i32(s.metersOnOff);
  i32(s.metadataType);
  i32(s.enabled);
  str(u"f");
  i32(s.comPort);
  str(u"o");
  i32(s.otsdjServerPort);
  i32(s.directoryListing);
  str(u"w");
  i32(s.boardcastId);
  i32(s.enableLocalBroadcast);
  i32(s.sourceBroadcastId);
  // The password has no string marker. It is a 4-byte length followed by the clear UTF-8 bytes
  // enciphered with the default cipher, here 2 then two enciphered bytes.
  Bytes pass = {'p', 'w'};
  PasswordCipher().Encipher(pass.data(), pass.size());
  i32(2);
  want.insert(want.end(), pass.begin(), pass.end());
  str(u"fn");
  i32(s.connect);
  i32(s.nexgenServerPort);
  i32(s.nexgenClientIp);

  EXPECT_EQ(SerializeSettings(s), want);
  LiveSettings loaded = Marked();
  std::string message;
  ASSERT_EQ(ParseSettingsBytes(want, loaded, message), 0) << message;
  // The same hand-built bytes must also parse back into the whole original state.
  EXPECT_EQ(loaded, s);
}

TEST(SettingsFileTest, StringLengthForms) {
  struct Case {
    std::size_t length;
    Bytes lengthBytes;  // after the marker FF FE FF
  };
  // After the marker, a length below 255 takes 1 byte. Otherwise FF comes first, then a 16-bit
  // length; if that is FFFF, a 32-bit length follows. For example, 70000 is 0x11170, giving FF FF
  // FF then 70 11 01 00.
  const std::vector<Case> cases = {
      {0, {0x00}},
      {3, {0x03}},
      {254, {0xFE}},
      {255, {0xFF, 0xFF, 0x00}},
      {0xFFFD, {0xFF, 0xFD, 0xFF}},
      {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
      {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    // U+00E9 is 2 bytes, E9 00, in UTF-16LE, so every case's string body is 2 * length bytes.
    const std::u16string text(c.length, u'\u00e9');
    Bytes out;
    AppendFileString(out, text);
    Bytes expected = {0xFF, 0xFE, 0xFF};
    expected.insert(expected.end(), c.lengthBytes.begin(), c.lengthBytes.end());
    // The total size is the marker, the length bytes and the body. A stray terminator or padding
    // would break this.
    ASSERT_EQ(out.size(), expected.size() + 2 * c.length) << c.length;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(expected.size())), expected) << c.length;
    if (c.length > 0) {
      EXPECT_EQ(Bytes(out.end() - 2, out.end()), (Bytes{0xE9, 0x00}));
    }

    // And back through a whole file.
    LiveSettings s = EmptyTexts();
    s.streamDescription = text;
    // The genre uses half the length, so one file mixes two length forms. For example, a
    // 255-character description takes the 3-byte form while its 127-character genre takes 1 byte.
    s.genre = text.substr(0, c.length / 2);
    LiveSettings loaded = Marked();
    std::string message;
    ASSERT_EQ(ParseSettingsBytes(SerializeSettings(s), loaded, message), 0) << c.length << " " << message;
    EXPECT_EQ(loaded, s) << c.length;
  }
  Bytes abc;
  AppendFileString(abc, u"abc");
  EXPECT_EQ(abc, (Bytes{0xFF, 0xFE, 0xFF, 0x03, 'a', 0, 'b', 0, 'c', 0}));
}

// A file whose strings are all 8-bit, as older writers produced.
Bytes EightBitFile(const std::string& url, const std::string& title, bool longLengthForm) {
  // Without the FF FE FF marker, a string is 8-bit: one length byte, or FF followed by a 16-bit
  // little-endian length. The long form is used here even for short strings to show the reader
  // takes it.
  auto str = [&](Bytes& b, const std::string& s) {
    if (longLengthForm) {
      b.push_back(0xFF);
      b.push_back(static_cast<std::uint8_t>(s.size()));
      b.push_back(static_cast<std::uint8_t>(s.size() >> 8));
    } else {
      b.push_back(static_cast<std::uint8_t>(s.size()));
    }
    b.insert(b.end(), s.begin(), s.end());
  };
  Bytes b;
  PutI32(b, 1);
  PutI32(b, 0);
  PutI32(b, 5);
  str(b, url);
  PutI32(b, 8000);
  PutI32(b, 1);
  str(b, "source");
  // These values are bitrate through RTSP type, in file order. The bitrate of 9 is checked after
  // loading.
  for (int v : {9, 1, 2, 0, 1, 1}) PutI32(b, static_cast<std::uint32_t>(v));
  str(b, "Name");
  str(b, "Desc");
  str(b, title);
  str(b, "Genre");
  for (int v : {1, 0, 0}) PutI32(b, static_cast<std::uint32_t>(v));
  str(b, "");
  PutI32(b, 1);
  str(b, "http://127.0.0.2");
  PutI32(b, 80);
  PutI32(b, 1);
  str(b, "http://127.0.0.3/");
  for (int v : {1, 0, 1}) PutI32(b, static_cast<std::uint32_t>(v));
  // A zero password length means no password bytes follow, so the filename comes next.
  PutI32(b, 0);  // no password
  str(b, "mount");
  for (int v : {0, 8200, 167772414}) PutI32(b, static_cast<std::uint32_t>(v));
  return b;
}

TEST(SettingsFileTest, ReadsEightBitStrings) {
  for (bool longForm : {false, true}) {
    LiveSettings s = Marked();
    std::string message;
    // Each 8-bit byte becomes the code point of the same value, so E9 is read as U+00E9.
    ASSERT_EQ(ParseSettingsBytes(EightBitFile("http://h\xE9te", "Caf\xE9", longForm), s, message), 0) << message;
    EXPECT_EQ(s.url, u"http://h\u00e9te");
    EXPECT_EQ(s.serverHost, u"h\u00e9te");
    EXPECT_EQ(s.title, "Caf\xC3\xA9");  // held as UTF-8
    EXPECT_EQ(s.user, u"source");
    EXPECT_EQ(s.filename, u"mount");
    EXPECT_EQ(s.streamMethod, 5);
    // httpFamily is 1 because the stored stream method 5 is 3 or above.
    EXPECT_EQ(s.httpFamily, 1);
    EXPECT_EQ(s.bitrate, 9);
    EXPECT_EQ(s.password, u"");
  }
  // A string ends at its first zero character.
  LiveSettings s;
  std::string message;
  // The URL "ab\0cd" is 5 bytes with a zero at index 2, so only "ab" is kept. The parse still goes
  // on past all 5 bytes.
  ASSERT_EQ(ParseSettingsBytes(EightBitFile(std::string("ab\0cd", 5), "t", false), s, message), 0);
  EXPECT_EQ(s.url, u"ab");
}

TEST(SettingsFileTest, FormatErrorsLeaveTheSettingsUnchanged) {
  const Bytes good = SerializeSettings(EmptyTexts());  // URL length byte at offset 15
  // The empty URL's marker ends at offset 14 and its length byte is at 15. The lambda puts
  // lengthForm in place of that byte, adds chars as UTF-16LE after it and then appends the rest of
  // the file.
  auto withUrlLength = [&](const Bytes& lengthForm, const std::string& chars) {
    // Sized up front and filled with copies: g++ 12 at -O3 misreads the
    // growth of a short vector by insert() as an out-of-bounds write.
    Bytes b(good.size() - 1 + lengthForm.size() + 2 * chars.size());
    auto out = std::copy(good.begin(), good.begin() + 15, b.begin());
    out = std::copy(lengthForm.begin(), lengthForm.end(), out);
    for (char ch : chars) {
      *out++ = static_cast<std::uint8_t>(ch);
      *out++ = 0;
    }
    std::copy(good.begin() + 16, good.end(), out);
    return b;
  };
  // Six FF bytes after the first escape every shorter length form, and the 64-bit length follows
  // them.
  auto longForm = [](std::uint64_t q) {
    Bytes b = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    PutU64(b, q);
    return b;
  };
  Bytes version2 = good;
  version2[0] = 2;

  struct Case {
    const char* what;
    Bytes bytes;
    const char* message;
  };
  // The two format messages differ in case, and both are matched exactly. A bad version gives
  // "Unknown File Format"; a bad length value gives "Unknown file format".
  const std::vector<Case> cases = {
      {"version 2", version2, "Unknown File Format"},
      {"64-bit length with high bits", withUrlLength(longForm(0x100000003ull), "abc"), "Unknown file format"},
      {"64-bit length with bit 31", withUrlLength(longForm(0x80000003ull), "abc"), "Unknown file format"},
      {"64-bit length past the end", withUrlLength(longForm(0x7FFFFFFFull), "abc"), "Unexpected end of file."},
      {"32-bit length past the end", withUrlLength({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, ""),
       "Unexpected end of file."},
      {"empty file", {}, "Unexpected end of file."},
  };
  for (const auto& c : cases) {
    LiveSettings s = Marked();
    std::string message;
    // Every failure must return 1, set the expected message and leave the settings equal to a
    // fresh Marked(). This means the parse applies nothing until the whole file has been read.
    EXPECT_EQ(ParseSettingsBytes(c.bytes, s, message), 1) << c.what;
    EXPECT_EQ(message, c.message) << c.what;
    EXPECT_EQ(s, Marked()) << c.what;
  }

  // The 64-bit form itself is fine when its value is.
  LiveSettings s;
  std::string message;
  // A 64-bit length of 3 is accepted, and the URL "abc" is read as usual.
  ASSERT_EQ(ParseSettingsBytes(withUrlLength(longForm(3), "abc"), s, message), 0) << message;
  EXPECT_EQ(s.url, u"abc");
}

TEST(SettingsFileTest, CutAnywhereGivesUnexpectedEnd) {
  LiveSettings original;  // default texts and a password
  original.password = u"secret";
  const Bytes full = SerializeSettings(original);
  // Each cut from 4 bytes up to one byte short of the full file must fail, with no partial write.
  // The default texts and password mean every string and the password block get cut somewhere.
  for (std::size_t size = 4; size < full.size(); ++size) {
    LiveSettings s = Marked();
    std::string message;
    ASSERT_EQ(ParseSettingsBytes(Bytes(full.begin(), full.begin() + static_cast<long>(size)), s, message), 1) << size;
    EXPECT_EQ(message, "Unexpected end of file.") << size;
    EXPECT_EQ(s, Marked()) << size;
  }
  // Bytes after the last field are ignored.
  Bytes longer = full;
  longer.push_back(0x55);
  LiveSettings s;
  std::string message;
  // A byte past the last field does not cause a failure.
  EXPECT_EQ(ParseSettingsBytes(longer, s, message), 0);
}

TEST(SettingsFileTest, StreamMethodIsClamped) {
  for (const auto& [stored, loaded] : std::vector<std::pair<int, int>>{{7, 6}, {-1, 6}, {6, 6}, {1, 1}}) {
    Bytes b = SerializeSettings(LiveSettings{});
    const auto v = static_cast<std::uint32_t>(stored);
    // The stream method sits at bytes 8 to 11, after the version and the audio port.
    for (int i = 0; i < 4; ++i) b[8 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    LiveSettings s;
    std::string message;
    ASSERT_EQ(ParseSettingsBytes(b, s, message), 0);
    EXPECT_EQ(s.streamMethod, loaded) << stored;
    // Out-of-range values, above 6 or negative, load as 6. httpFamily then follows the clamped
    // value, being 1 from 3 upward.
    EXPECT_EQ(s.httpFamily, loaded >= 3 ? 1 : 0) << stored;
  }
}

TEST(SettingsFileTest, PasswordLengthIsCheckedBeforeUse) {
  // Offset of the password length in an all-empty file: it follows 20
  // integers and 9 empty strings of 4 bytes.
  const Bytes good = SerializeSettings(EmptyTexts());
  // 4 * 20 + 4 * 9 puts the password length at offset 116.
  const std::size_t at = 4 * 20 + 4 * 9;
  ASSERT_EQ(good.size(), at + 4 + 4 + 12);  // length, "Filename", three integers
  struct Case {
    std::int32_t length;
    const char* message;
  };
  // Negative lengths are rejected as a format error. Positive lengths are checked against what is
  // left: after the length there are 16 bytes (the empty filename and three integers), so 17
  // already runs past the end.
  for (const auto& c : {Case{-1, "Unknown file format"}, Case{INT32_MIN, "Unknown file format"},
                        Case{INT32_MAX, "Unexpected end of file."}, Case{17, "Unexpected end of file."}}) {
    Bytes b = good;
    const auto v = static_cast<std::uint32_t>(c.length);
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    LiveSettings s = Marked();
    std::string message;
    EXPECT_EQ(ParseSettingsBytes(b, s, message), 1) << c.length;
    EXPECT_EQ(message, c.message) << c.length;
    EXPECT_EQ(s, Marked());
  }
}

TEST(SettingsFileTest, PasswordIsEncipheredUtf8AndEndsAtAZeroByte) {
  LiveSettings s = EmptyTexts();
  // ä is C3 A4 in UTF-8, so the four characters take 5 bytes. The file grows by exactly those 5
  // bytes.
  s.password = u"p\u00e4ss";  // 5 UTF-8 bytes
  const Bytes bytes = SerializeSettings(s);
  ASSERT_EQ(bytes.size(), 136u + 5u);
  const std::size_t at = 4 * 20 + 4 * 9;
  EXPECT_EQ(Bytes(bytes.begin() + at, bytes.begin() + at + 4), (Bytes{5, 0, 0, 0}));
  Bytes stored(bytes.begin() + at + 4, bytes.begin() + at + 9);
  // Deciphering the 5 stored bytes gives the clear UTF-8 back, so the file holds no UTF-16 for the
  // password.
  PasswordCipher().Decipher(stored.data(), stored.size());
  EXPECT_EQ(stored, (Bytes{'p', 0xC3, 0xA4, 's', 's'}));

  // A zero byte inside the clear password ends it.
  Bytes withZero = bytes;
  Bytes clear = {'p', 0, 'x', 's', 's'};
  PasswordCipher().Encipher(clear.data(), clear.size());
  // The length field stays 5, so the reader still skips all 5 bytes before the filename. Only the
  // text after the zero is lost.
  std::copy(clear.begin(), clear.end(), withZero.begin() + at + 4);
  LiveSettings loaded;
  std::string message;
  ASSERT_EQ(ParseSettingsBytes(withZero, loaded, message), 0);
  EXPECT_EQ(loaded.password, u"p");
}

TEST(SettingsFileTest, FileRoundTripWithNonAsciiTitleAndPassword) {
  TempDir dir;
  const std::string path = dir.File("a.vtlses");
  LiveSettings original;
  // The title includes a 4-byte UTF-8 character, and the password includes one outside the BMP.
  // Both need surrogate pairs in UTF-16, so the round trip covers the conversions both ways.
  original.title = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5";
  original.password = u"\u00fc\u00df\u20ac\U0001F511";
  original.streamName = u"R\u00e4dio";
  original.streamMethod = 3;
  RecomputeDerived(original);
  std::string message;
  ASSERT_EQ(WriteSettingsFile(path, original, message), 0) << message;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // WriteSettingsFile creates the file with permissions 0600, readable and writable by the owner
  // only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  LiveSettings loaded = Marked();
  ASSERT_EQ(ReadSettingsFile(path, loaded, message), 0) << message;
  EXPECT_EQ(loaded, original);
}

TEST(SettingsFileTest, FileErrorsReportTheSystemText) {
  TempDir dir;
  LiveSettings s = Marked();
  std::string message;
  EXPECT_EQ(ReadSettingsFile(dir.File("missing.vtlses"), s, message), 1);
  // For a file that cannot be opened, the message is the system text for the error number.
  EXPECT_EQ(message, std::strerror(ENOENT));
  EXPECT_EQ(s, Marked());

  message.clear();
  EXPECT_EQ(WriteSettingsFile(dir.File("no/such/dir.vtlses"), s, message), 1);
  EXPECT_EQ(message, std::strerror(ENOENT));

  const std::string v2 = dir.File("v2.vtlses");
  {
    std::ofstream out(v2, std::ios::binary);
    // Only 8 bytes are written, but the parse still fails with the version message and not with an
    // end-of-file message. The version is checked before any later field is read.
    out.write("\x02\0\0\0\0\0\0\0", 8);
  }
  // message still holds the text from the failed write. The exact comparison below shows that
  // ReadSettingsFile replaces it rather than appending to it.
  EXPECT_EQ(ReadSettingsFile(v2, s, message), 1);
  EXPECT_EQ(message, "Unknown File Format");
  EXPECT_EQ(s, Marked());
}

}  // namespace
}  // namespace vantrel
