/*
 * Converts live settings to and from the binary settings-file record, and reads or writes that
 * record on disk. FromLive and ApplyTo map each table row between its live type and its file type.
 * SerializeSettings walks FileFields, which is sorted by file position, and writes a version
 * followed by each field. ParseSettingsBytes walks the same list through a FieldReader whose first
 * error sticks. The parser fills a separate CSettings, so the live settings are replaced only
 * after a complete, error-free parse. ReadSettingsFile and WriteSettingsFile add only the system
 * calls and their error texts.
 */
#include "settings/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/stream_method.hpp"
#include "core/unique_fd.hpp"
#include "settings/password_cipher.hpp"
#include "settings/settings_catalog.hpp"
#include "settings/settings_store.hpp"
#include "settings/text_convert.hpp"

namespace vantrel {

namespace {

void PutU8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
// Little-endian, low byte first: 0x1234 is written as 34 12.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Negative values go out in two's complement through the unsigned cast, so -1 becomes FF FF FF FF;
// I32 reverses this when reading.
void PutI32(std::vector<std::uint8_t>& out, int v) { PutU32(out, static_cast<std::uint32_t>(v)); }

// kEndOfFile means a field ran past the data; kBadFormat means the bytes are present but not
// acceptable, such as a negative password count or a 64-bit length above 31 bits.
enum class ReadError { kNone, kEndOfFile, kBadFormat };

// Reads the fields in order; the first failure sticks and every later read
// yields zero/empty without touching the input.
class FieldReader {
 public:
  FieldReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  ReadError error() const { return error_; }

  int I32() { return static_cast<int>(U32()); }

  // Decodes the length prefix. A first byte below 0xFF is the length of an 8-bit string. 0xFF
  // followed by 0xFFFE marks UTF-16, and a second prefix follows. A 0xFF byte escalates to a
  // 16-bit length, 0xFFFF to 32 bits, and 0xFFFFFFFF to 64 bits. For 300 UTF-16 units, the bytes
  // FF FE FF FF 2C 01 give wide, then w = 0x012C, so the length is 300 and 600 bytes are read.
  std::u16string String() {
    bool wide = false;
    std::uint64_t length = U8();
    if (length == 0xFF) {
      std::uint16_t w = U16();
      if (w == 0xFFFE) {
        wide = true;
        length = U8();
        if (length == 0xFF) w = U16();
      }
      if (length == 0xFF) {
        if (w < 0xFFFF) {
          length = w;
        } else {
          const std::uint32_t d = U32();
          if (d != 0xFFFFFFFFu) {
            length = d;
          } else {
            const std::uint64_t q = U64();
            // A 64-bit length must fit in 31 bits, or the format is bad; the masked value is then
            // never used, because the check below returns empty.
            if (ok() && ((q >> 32) != 0 || (q & 0x80000000u) != 0)) Fail(ReadError::kBadFormat);
            length = q & 0x7FFFFFFFu;
          }
        }
      }
    }
    // A failed prefix read yields an empty string and consumes no text bytes.
    if (!ok()) return {};
    const std::uint64_t bytes = wide ? length * 2 : length;
    // Checked before reserving, so a huge declared length in a short file fails as end of file
    // instead of allocating.
    if (bytes > Remaining()) {
      Fail(ReadError::kEndOfFile);
      return {};
    }
    std::u16string text;
    text.reserve(static_cast<std::size_t>(length));
    for (std::uint64_t i = 0; i < length; ++i) {
      if (wide) {
        text.push_back(static_cast<char16_t>(data_[pos_] | (data_[pos_ + 1] << 8)));
        pos_ += 2;
      } else {
        // 8-bit strings are taken as Latin-1: Linux has no system code page.
        text.push_back(static_cast<char16_t>(data_[pos_]));
        pos_ += 1;
      }
    }
    // Everything from the first zero unit on is dropped, so a stored "ab\0cd" reads as "ab".
    const auto zero = text.find(u'\0');
    if (zero != std::u16string::npos) text.resize(zero);
    return text;
  }

  // The password: a signed byte count, then the bytes. A negative count is
  // malformed; a count past the end is a short file. Neither allocates.
  std::vector<std::uint8_t> Blob() {
    const int n = I32();
    if (!ok()) return {};
    if (n < 0) {
      Fail(ReadError::kBadFormat);
      return {};
    }
    if (static_cast<std::uint64_t>(n) > Remaining()) {
      Fail(ReadError::kEndOfFile);
      return {};
    }
    std::vector<std::uint8_t> blob(data_ + pos_, data_ + pos_ + n);
    pos_ += static_cast<std::size_t>(n);
    return blob;
  }

 private:
  bool ok() const { return error_ == ReadError::kNone; }
  std::size_t Remaining() const { return size_ - pos_; }
  // Only the first error is recorded; later failures cannot replace it.
  void Fail(ReadError e) {
    if (ok()) error_ = e;
  }
  // Every read checks that its bytes remain, so no read passes size_.
  bool Need(std::size_t n) {
    if (!ok()) return false;
    if (Remaining() < n) {
      Fail(ReadError::kEndOfFile);
      return false;
    }
    return true;
  }
  std::uint64_t Little(std::size_t n) {
    if (!Need(n)) return 0;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += n;
    return v;
  }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Little(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Little(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Little(4)); }
  std::uint64_t U64() { return Little(8); }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  ReadError error_ = ReadError::kNone;
};

// Only the bytes before the first zero byte are kept: 61 62 00 63 becomes "ab".
std::string UpToFirstZero(const std::vector<std::uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  const auto zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

// Conversions between a row's live type and its file type.
int ToFileInteger(int v) { return v; }
// The names follow ToFile##type and FromFile##type, which the macros in FromLive and ApplyTo paste
// from each row's type column. Integer and Text pass through unchanged, Title converts between
// UTF-8 and UTF-16, and the password between UTF-16 and UTF-8.
const std::u16string& ToFileText(const std::u16string& v) { return v; }
std::u16string ToFileTitle(const std::string& v) { return Utf8ToUtf16(v); }
std::string ToFilePassword(const std::u16string& v) { return Utf16ToUtf8(v); }
int FromFileInteger(int v) { return v; }
const std::u16string& FromFileText(const std::u16string& v) { return v; }
std::string FromFileTitle(const std::u16string& v) { return Utf16ToUtf8(v); }
std::u16string FromFilePassword(const std::string& v) { return Utf8ToUtf16(v); }

// A field of the file record, in file order.
struct FileField {
  int position;
  SettingType type;
  // Exactly one of the three member pointers is set, chosen by the Field overload that matches the
  // member's type. Titles land in text and the password in bytes, and the serializer and parser
  // dereference the pointer that matches type.
  int CSettings::*integer = nullptr;
  std::u16string CSettings::*text = nullptr;
  std::string CSettings::*bytes = nullptr;
};

FileField Field(int position, SettingType type, int CSettings::*f) {
  return FileField{position, type, f, nullptr, nullptr};
}
FileField Field(int position, SettingType type, std::u16string CSettings::*f) {
  return FileField{position, type, nullptr, f, nullptr};
}
FileField Field(int position, SettingType type, std::string CSettings::*f) {
  return FileField{position, type, nullptr, nullptr, f};
}

// Built once from the table, then sorted by file position so the record is written and read in
// file order rather than table order; SerializeSettings and ParseSettingsBytes both depend on
// walking this same list.
const std::vector<FileField>& FileFields() {
  static const std::vector<FileField> fields = [] {
    std::vector<FileField> list = {
#define VANTREL_FILE_FIELD(member, name, section, type, def, save, file, rule) \
  Field(file, SettingType::k##type, &CSettings::member),
        VANTREL_SETTING_FIELDS(VANTREL_FILE_FIELD)
#undef VANTREL_FILE_FIELD
    };
    std::sort(list.begin(), list.end(), [](const FileField& a, const FileField& b) { return a.position < b.position; });
    return list;
  }();
  return fields;
}

}  // namespace

CSettings CSettings::FromLive(const LiveSettings& s) {
  CSettings r;
// Each row's member is converted by the ToFile function named after its type, so a row whose type
// names no such function does not compile.
#define VANTREL_FROM_LIVE(member, name, section, type, def, save, file, rule) r.member = ToFile##type(s.member);
  VANTREL_SETTING_FIELDS(VANTREL_FROM_LIVE)
#undef VANTREL_FROM_LIVE
  return r;
}

void CSettings::ApplyTo(LiveSettings& s) const {
// Every row is copied first; the clamp and RecomputeDerived must follow, because the HTTP flag
// derives from the clamped stream method and the host from the URL just copied.
#define VANTREL_TO_LIVE(member, name, section, type, def, save, file, rule) s.member = FromFile##type(member);
  VANTREL_SETTING_FIELDS(VANTREL_TO_LIVE)
#undef VANTREL_TO_LIVE
  s.streamMethod = ClampStreamMethod(s.streamMethod);
  RecomputeDerived(s);
}

// Always writes the wide marker, so every string in a written file is UTF-16, although the reader
// also accepts 8-bit strings. A length of 254 takes one byte, while 255 moves to the 16-bit form
// FF FF 00, which the reader turns back into 255.
void AppendFileString(std::vector<std::uint8_t>& out, std::u16string_view text) {
  PutU8(out, 0xFF);
  PutU16(out, 0xFFFE);
  const std::uint64_t length = text.size();
  if (length < 0xFF) {
    PutU8(out, static_cast<std::uint8_t>(length));
  } else {
    PutU8(out, 0xFF);
    if (length < 0xFFFE) {
      PutU16(out, static_cast<std::uint16_t>(length));
    } else {
      PutU16(out, 0xFFFF);
      if (length < 0xFFFFFFFFu) {
        PutU32(out, static_cast<std::uint32_t>(length));
      } else {
        PutU32(out, 0xFFFFFFFFu);
        PutU64(out, length);
      }
    }
  }
  for (char16_t unit : text) PutU16(out, unit);
}

// After the version, fields go out in FileFields order. An integer takes four bytes and a text or
// title takes a file string. The password is written as its byte count followed by its UTF-8
// bytes, enciphered.
std::vector<std::uint8_t> SerializeSettings(const CSettings& r) {
  std::vector<std::uint8_t> out;
  PutI32(out, kSettingsFileVersion);
  for (const FileField& f : FileFields()) {
    switch (f.type) {
      case SettingType::kInteger:
        PutI32(out, r.*f.integer);
        break;
      case SettingType::kText:
      case SettingType::kTitle:
        AppendFileString(out, r.*f.text);
        break;
      case SettingType::kPassword: {
        const std::string& password = r.*f.bytes;
        // Copied into a buffer because Encipher works in place and the record is const.
        std::vector<std::uint8_t> pass(password.begin(), password.end());
        PasswordCipher().Encipher(pass.data(), pass.size());
        PutI32(out, static_cast<int>(pass.size()));
        out.insert(out.end(), pass.begin(), pass.end());
        break;
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> SerializeSettings(const LiveSettings& live) {
  return SerializeSettings(CSettings::FromLive(live));
}

// A wrong version returns at once without touching r. A file too short even for the version still
// runs the loop, with every read yielding zero, and ends with the end-of-file message, so empty
// input reports "Unexpected end of file.".
int ParseSettingsBytes(const std::uint8_t* data, std::size_t size, CSettings& r, std::string& message) {
  FieldReader in(data, size);
  const int version = in.I32();
  if (in.error() == ReadError::kNone && version != kSettingsFileVersion) {
    message = kUnknownFileFormatVersionText;
    return 1;
  }
  // Reset so that fields read after a failure, which are all zero or empty, leave no values from
  // an earlier use of r.
  r = CSettings{};
  for (const FileField& f : FileFields()) {
    switch (f.type) {
      case SettingType::kInteger:
        r.*f.integer = in.I32();
        break;
      case SettingType::kText:
      case SettingType::kTitle:
        r.*f.text = in.String();
        break;
      case SettingType::kPassword: {
        // After a failure the blob is empty; deciphering does nothing and the password becomes
        // empty.
        std::vector<std::uint8_t> pass = in.Blob();
        PasswordCipher().Decipher(pass.data(), pass.size());
        r.*f.bytes = UpToFirstZero(pass);
        break;
      }
    }
  }
  // Only a complete read sets loaded. Bytes after the last field are not checked, so trailing data
  // is accepted.
  switch (in.error()) {
    case ReadError::kNone:
      r.loaded = 1;
      return 0;
    case ReadError::kEndOfFile:
      message = kUnexpectedEndOfFileText;
      return 1;
    case ReadError::kBadFormat:
      message = kUnknownFileFormatText;
      return 1;
  }
  return 1;
}

// Parses into a local record, so live changes only when the parse succeeds.
int ParseSettingsBytes(const std::vector<std::uint8_t>& bytes, LiveSettings& live, std::string& message) {
  CSettings record;
  if (ParseSettingsBytes(bytes.data(), bytes.size(), record, message) != 0) return 1;
  record.ApplyTo(live);
  return 0;
}

int ReadSettingsFile(const std::string& path, LiveSettings& live, std::string& message) {
  // Opened without blocking, so a FIFO without a writer (or a device) is
  // refused instead of hanging the reader.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    message = std::strerror(errno);
    return 1;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    message = std::strerror(errno);
    return 1;
  }
  // Directories and devices are refused on the same descriptor that is read, so the file checked
  // is the file parsed.
  if (!S_ISREG(info.st_mode)) {
    message = "not a regular file";
    return 1;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[8192];
  // Reading stops once the buffer reaches kMaxSettingsFileBytes, which it may pass by less than
  // one chunk; a longer file is parsed from its first part only.
  while (bytes.size() < kMaxSettingsFileBytes) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      message = std::strerror(errno);
      return 1;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return ParseSettingsBytes(bytes, live, message);
}

int WriteSettingsFile(const std::string& path, const LiveSettings& live, std::string& message) {
  // The bytes are built before the open truncates the file.
  const std::vector<std::uint8_t> bytes = SerializeSettings(live);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) {
    message = std::strerror(errno);
    return 1;
  }
  // The file holds the password: an existing file with a wider mode is
  // narrowed too, before the password goes in.
  if (::fchmod(fd.get(), 0600) != 0) {
    message = std::strerror(errno);
    return 1;
  }
  std::size_t done = 0;
  // A write may accept fewer bytes than asked for, so the loop continues from where it stopped
  // until all are written, retrying on EINTR.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      message = std::strerror(errno);
      return 1;
    }
    done += static_cast<std::size_t>(n);
  }
  // Released before closing so UniqueFd does not close the descriptor a second time. The result of
  // close is checked because a write error can surface only there.
  if (::close(fd.release()) != 0) {
    message = std::strerror(errno);
    return 1;
  }
  return 0;
}

// For callers that need only the status; the error text is discarded.
int WriteSettingsFile(const std::string& path, const LiveSettings& live) {
  std::string message;
  return WriteSettingsFile(path, live, message);
}

}  // namespace vantrel
