/*
 * Builds the session description texts from a few helpers. Lines appends each line with CR LF, and
 * AddTitleLines and AddFormatLines supply the parts all three descriptions share. Each builder
 * then sets its own origin and connection lines around those parts. The overloads without A and B
 * draw both values through DrawPair and then call the explicit forms, so callers can also pass
 * fixed values. MulticastSdpPath and WriteSdpFile place the multicast text on disk and write it
 * there.
 */
#include "rtp_out/sdp_builder.hpp"

#include <fstream>
#include <system_error>

#include "core/random_source.hpp"

namespace vantrel {

namespace {

// The fixed MPEG4-GENERIC fmtp parameters for payload 96; the encoder's hex config is appended
// directly after "config=".
constexpr const char* kGenericFmtp =
    "a=fmtp:96 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3;config=";

// Collects CR LF terminated lines; Take moves the text out, so the object holds nothing
// afterwards.
class Lines {
 public:
  Lines& operator<<(const std::string& line) {
    text_ += line;
    text_ += "\r\n";
    return *this;
  }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// Name and description each appear twice, as "s="/"i=" lines and as x-qt-text attributes, inserted
// without any escaping.
void AddTitleLines(Lines& out, const SdpStream& s) {
  out << "s=" + s.name << "i=" + s.description << "a=x-qt-text-nam:" + s.name << "a=x-qt-text-inf:" + s.description;
}

// Example: rate 44100 and channels 2 give "a=rtpmap:96 MP4A-LATM/44100/2" for LATM. The track
// control is always trackID=1, the form FindTrack looks for in SETUP URLs.
void AddFormatLines(Lines& out, PayloadFormat format, const SdpStream& s) {
  const std::string rateChannels = std::to_string(s.rate) + "/" + std::to_string(s.channels);
  if (format == PayloadFormat::kLatm) {
    out << "a=rtpmap:96 MP4A-LATM/" + rateChannels << "a=fmtp:96 cpresent=0;config=" + s.config;
  } else {
    out << "a=rtpmap:96 MPEG4-GENERIC/" + rateChannels << std::string(kGenericFmtp) + s.config;
  }
  out << "a=control:trackID=1";
}

// Both values come from one fill call; whatever the random source throws is not caught here and
// reaches the caller of the overload.
void DrawPair(std::uint32_t& a, std::uint32_t& b) {
  RandomSource random;
  std::uint32_t v[2];
  random.fill(v, sizeof v);
  a = v[0];
  b = v[1];
}

}  // namespace

std::string BuildAnnounceSdp(PayloadFormat format, std::uint32_t a, std::uint32_t b, const std::string& host,
                             const SdpStream& stream) {
  Lines out;
  out << "v=0"
      << "o=- " + std::to_string(a) + " " + std::to_string(b) + " IN IP4 127.0.0.1";
  AddTitleLines(out, stream);
  out << "a=control:*"
      << "t=0 0"
      << "m=audio 0 RTP/AVP 96"
      << (host.find(':') == std::string::npos ? "c=IN IP4 " : "c=IN IP6 ") + host;
  AddFormatLines(out, format, stream);
  return out.Take();
}

std::string BuildAnnounceSdp(PayloadFormat format, const std::string& host, const SdpStream& stream) {
  std::uint32_t a = 0, b = 0;
  DrawPair(a, b);
  return BuildAnnounceSdp(format, a, b, host, stream);
}

std::string BuildServerSdp(PayloadFormat format, std::uint32_t a, std::uint32_t b, const std::string& address,
                           const SdpStream& stream) {
  Lines out;
  out << "v=0"
      << "o=- " + std::to_string(a) + " " + std::to_string(b) + " IN IP4 " + address;
  AddTitleLines(out, stream);
  out << "a=tool:Vantrel-PC Server 1.0"
      << "a=control:*"
      << "t=0 0"
      << "m=audio 0 RTP/AVP 96"
      << "c=IN IP4 0.0.0.0";
  AddFormatLines(out, format, stream);
  return out.Take();
}

std::string BuildServerSdp(PayloadFormat format, const std::string& address, const SdpStream& stream) {
  std::uint32_t a = 0, b = 0;
  DrawPair(a, b);
  return BuildServerSdp(format, a, b, address, stream);
}

std::string BuildMulticastSdp(const WallClock& clock, const std::string& group, int ttl, int port,
                              const SdpStream& stream) {
  // The origin's two numbers are the NTP seconds and fraction of the given clock, so texts built
  // at different times get different origins.
  const NtpTime ntp = ToNtp(clock);
  Lines out;
  out << "v=0"
      << "o=- " + std::to_string(ntp.seconds) + " " + std::to_string(ntp.fraction) + " IN IP4 127.0.0.1";
  AddTitleLines(out, stream);
  out << "a=control:*"
      << "t=0 0"
      << "c=IN IP4 " + group + "/" + std::to_string(ttl) << "m=audio " + std::to_string(port) + " RTP/AVP 96";
  // Always the generic format; this builder takes no format argument.
  AddFormatLines(out, PayloadFormat::kGeneric, stream);
  return out.Take();
}

std::filesystem::path MulticastSdpPath() {
  std::error_code ec;
  // If the current directory cannot be read, the bare relative name is returned, and it is
  // resolved against the current directory when the file is opened.
  std::filesystem::path dir = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path(kMulticastSdpName) : dir / kMulticastSdpName;
}

bool WriteSdpFile(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  // An older file is replaced; a folder of that name is left alone (and the
  // write fails).
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) std::filesystem::remove(path, ec);
  // trunc still empties an existing file if the remove above failed but the file is writable.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // False when a write failed; the file may then be left partly written.
  return static_cast<bool>(out);
}

}  // namespace vantrel
