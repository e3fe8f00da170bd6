#include "settings/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/unique_fd.hpp"
#include "settings/password_cipher.hpp"
#include "settings/settings_catalog.hpp"
#include "settings/settings_store.hpp"
#include "settings/text_convert.hpp"

namespace vantrel {

namespace {

void PutU8(std::vector<std::uint8_t>& out, std::uint8_t v) { out.push_back(v); }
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
void PutI32(std::vector<std::uint8_t>& out, int v) { PutU32(out, static_cast<std::uint32_t>(v)); }

enum class ReadError { kNone, kEndOfFile, kBadFormat };

// Reads the fields in order; the first failure sticks and every later read
// yields zero/empty without touching the input.
class FieldReader {
 public:
  FieldReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  ReadError error() const { return error_; }

  int I32() { return static_cast<int>(U32()); }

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
            if (ok() && ((q >> 32) != 0 || (q & 0x80000000u) != 0)) Fail(ReadError::kBadFormat);
            length = q & 0x7FFFFFFFu;
          }
        }
      }
    }
    if (!ok()) return {};
    const std::uint64_t bytes = wide ? length * 2 : length;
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
  void Fail(ReadError e) {
    if (ok()) error_ = e;
  }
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

std::string UpToFirstZero(const std::vector<std::uint8_t>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  const auto zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

}  // namespace

CSettings CSettings::FromLive(const LiveSettings& s) {
  CSettings r;
  r.audioPortNo = s.audioPortNo;
  r.streamMethod = s.streamMethod;
  r.url = s.url;
  r.port = s.port;
  r.ttl = s.ttl;
  r.user = s.user;
  r.bitrate = s.bitrate;
  r.encoder = s.encoder;
  r.sampleRate = s.sampleRate;
  r.channel = s.channel;
  r.optimize = s.optimize;
  r.rtspType = s.rtspType;
  r.streamName = s.streamName;
  r.streamDescription = s.streamDescription;
  r.title = Utf8ToUtf16(s.title);
  r.genre = s.genre;
  r.metersOnOff = s.metersOnOff;
  r.metadataType = s.metadataType;
  r.enabled = s.enabled;
  r.fileLocation = s.fileLocation;
  r.comPort = s.comPort;
  r.otsdjServer = s.otsdjServer;
  r.otsdjServerPort = s.otsdjServerPort;
  r.directoryListing = s.directoryListing;
  r.streamUrl = s.streamUrl;
  r.boardcastId = s.boardcastId;
  r.enableLocalBroadcast = s.enableLocalBroadcast;
  r.sourceBroadcastId = s.sourceBroadcastId;
  r.password = Utf16ToUtf8(s.password);
  r.filename = s.filename;
  r.connect = s.connect;
  r.nexgenServerPort = s.nexgenServerPort;
  r.nexgenClientIp = s.nexgenClientIp;
  return r;
}

void CSettings::ApplyTo(LiveSettings& s) const {
  s.audioPortNo = audioPortNo;
  s.streamMethod = ClampStreamMethod(streamMethod);
  s.url = url;
  s.port = port;
  s.ttl = ttl;
  s.user = user;
  s.bitrate = bitrate;
  s.encoder = encoder;
  s.sampleRate = sampleRate;
  s.channel = channel;
  s.optimize = optimize;
  s.rtspType = rtspType;
  s.streamName = streamName;
  s.streamDescription = streamDescription;
  s.title = Utf16ToUtf8(title);
  s.genre = genre;
  s.metersOnOff = metersOnOff;
  s.metadataType = metadataType;
  s.enabled = enabled;
  s.fileLocation = fileLocation;
  s.comPort = comPort;
  s.otsdjServer = otsdjServer;
  s.otsdjServerPort = otsdjServerPort;
  s.directoryListing = directoryListing;
  s.streamUrl = streamUrl;
  s.boardcastId = boardcastId;
  s.enableLocalBroadcast = enableLocalBroadcast;
  s.sourceBroadcastId = sourceBroadcastId;
  s.password = Utf8ToUtf16(password);
  s.filename = filename;
  s.connect = connect;
  s.nexgenServerPort = nexgenServerPort;
  s.nexgenClientIp = nexgenClientIp;
  RecomputeDerived(s);
}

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

std::vector<std::uint8_t> SerializeSettings(const CSettings& r) {
  std::vector<std::uint8_t> out;
  PutI32(out, kSettingsFileVersion);
  PutI32(out, r.audioPortNo);
  PutI32(out, r.streamMethod);
  AppendFileString(out, r.url);
  PutI32(out, r.port);
  PutI32(out, r.ttl);
  AppendFileString(out, r.user);
  PutI32(out, r.bitrate);
  PutI32(out, r.encoder);
  PutI32(out, r.sampleRate);
  PutI32(out, r.channel);
  PutI32(out, r.optimize);
  PutI32(out, r.rtspType);
  AppendFileString(out, r.streamName);
  AppendFileString(out, r.streamDescription);
  AppendFileString(out, r.title);
  AppendFileString(out, r.genre);
  PutI32(out, r.metersOnOff);
  PutI32(out, r.metadataType);
  PutI32(out, r.enabled);
  AppendFileString(out, r.fileLocation);
  PutI32(out, r.comPort);
  AppendFileString(out, r.otsdjServer);
  PutI32(out, r.otsdjServerPort);
  PutI32(out, r.directoryListing);
  AppendFileString(out, r.streamUrl);
  PutI32(out, r.boardcastId);
  PutI32(out, r.enableLocalBroadcast);
  PutI32(out, r.sourceBroadcastId);
  std::vector<std::uint8_t> pass(r.password.begin(), r.password.end());
  PasswordCipher().Encipher(pass.data(), pass.size());
  PutI32(out, static_cast<int>(pass.size()));
  out.insert(out.end(), pass.begin(), pass.end());
  AppendFileString(out, r.filename);
  PutI32(out, r.connect);
  PutI32(out, r.nexgenServerPort);
  PutI32(out, r.nexgenClientIp);
  return out;
}

std::vector<std::uint8_t> SerializeSettings(const LiveSettings& live) {
  return SerializeSettings(CSettings::FromLive(live));
}

int ParseSettingsBytes(const std::uint8_t* data, std::size_t size, CSettings& r, std::string& message) {
  FieldReader in(data, size);
  const int version = in.I32();
  if (in.error() == ReadError::kNone && version != kSettingsFileVersion) {
    message = kUnknownFileFormatVersionText;
    return 1;
  }
  r = CSettings{};
  r.audioPortNo = in.I32();
  r.streamMethod = in.I32();
  r.url = in.String();
  r.port = in.I32();
  r.ttl = in.I32();
  r.user = in.String();
  r.bitrate = in.I32();
  r.encoder = in.I32();
  r.sampleRate = in.I32();
  r.channel = in.I32();
  r.optimize = in.I32();
  r.rtspType = in.I32();
  r.streamName = in.String();
  r.streamDescription = in.String();
  r.title = in.String();
  r.genre = in.String();
  r.metersOnOff = in.I32();
  r.metadataType = in.I32();
  r.enabled = in.I32();
  r.fileLocation = in.String();
  r.comPort = in.I32();
  r.otsdjServer = in.String();
  r.otsdjServerPort = in.I32();
  r.directoryListing = in.I32();
  r.streamUrl = in.String();
  r.boardcastId = in.I32();
  r.enableLocalBroadcast = in.I32();
  r.sourceBroadcastId = in.I32();
  std::vector<std::uint8_t> pass = in.Blob();
  PasswordCipher().Decipher(pass.data(), pass.size());
  r.password = UpToFirstZero(pass);
  r.filename = in.String();
  r.connect = in.I32();
  r.nexgenServerPort = in.I32();
  r.nexgenClientIp = in.I32();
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
  if (!S_ISREG(info.st_mode)) {
    message = "not a regular file";
    return 1;
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[8192];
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
  const std::vector<std::uint8_t> bytes = SerializeSettings(live);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) {
    message = std::strerror(errno);
    return 1;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      message = std::strerror(errno);
      return 1;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd.release()) != 0) {
    message = std::strerror(errno);
    return 1;
  }
  return 0;
}

int WriteSettingsFile(const std::string& path, const LiveSettings& live) {
  std::string message;
  return WriteSettingsFile(path, live, message);
}

}  // namespace vantrel
