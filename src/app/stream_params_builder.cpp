/*
 * Turns the live settings into the StreamParams of one run. Common fills the fields every method
 * shares and the PCM capture format, RtpFamily adds the RTP transport choice, and each public
 * builder then sets the fields of its own method. BuildStreamParams picks the builder from the
 * output in the method's table entry. LeadingInteger and LeadingDecimal read the number at the
 * start of a text, after any spaces and tabs.
 */
#include "app/stream_params_builder.hpp"

#include <charconv>

#include "core/title_text.hpp"
#include "settings/encoding_lists.hpp"
#include "settings/settings_store.hpp"
#include "settings/text_convert.hpp"

namespace vantrel {

namespace {

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// Everything every family fills alike.
StreamParams Common(const LiveSettings& s, StreamMethod method) {
  StreamParams p;
  p.method = method;
  // The encoder parameters by list position; the selection texts are for
  // display and files only.
  const EncoderChoice encoder = ChosenEncoder(s);
  p.codec = encoder.codec;
  p.bitrate = encoder.bitrate;
  p.sampleRate = encoder.sampleRate;
  p.voiceOptimize = encoder.voice ? 1 : 0;
  p.channels = encoder.channels;
  p.channelMode = encoder.channelMode;
  // Capture is always 16-bit, whatever the encoder choice.
  p.bitsPerSample = 16;
  p.deviceId = s.captureDeviceId;
  p.deviceName = s.captureDevice;
  p.metersOn = s.metersOnOff;
  p.port = s.port;
  // Defaults to 0; only BuildLocalUnicastParams sets it to 1.
  p.localServer = 0;
  p.server = Utf16ToUtf8(ServerHostFromUrl(s.url));
  p.tls = UrlWantsTls(s.url) ? 1 : 0;
  p.tlsCaFile = Utf16ToUtf8(s.tlsCaFile);
  p.tlsPin = Utf16ToUtf8(s.tlsPin);
  p.user = Utf16ToUtf8(s.user);
  p.fileName = Utf16ToUtf8(s.filename);
  p.password = Utf16ToUtf8(s.password);
  p.streamName = Utf16ToUtf8(s.streamName);
  p.description = Utf16ToUtf8(s.streamDescription);
  p.genre = Utf16ToUtf8(s.genre);
  p.title = PrepareTitle(s.title);

  PcmFormat& f = p.pcmFormat;
  f.formatTag = 1;
  f.channels = static_cast<std::uint16_t>(p.channels);
  f.samplesPerSec = static_cast<std::uint32_t>(p.sampleRate);
  f.bitsPerSample = 16;
  // For stereo, blockAlign is 2*16/8 = 4 bytes, and at 44100 Hz avgBytesPerSec is 4*44100 =
  // 176400.
  f.blockAlign = static_cast<std::uint16_t>(p.channels * 16 / 8);
  f.avgBytesPerSec = static_cast<std::uint32_t>(f.blockAlign) * f.samplesPerSec;
  f.extraSize = 0;
  return p;
}

StreamParams RtpFamily(const LiveSettings& s, StreamMethod method) {
  StreamParams p = Common(s, method);
  p.webUrl = kMakerWebUrl;
  // LATM when "RTSP Type" asks for it and the method's output sends it;
  // else raw access units for MPEG4-GENERIC, and the description matches.
  const StreamMethodInfo* info = FindStreamMethod(method);
  // Gives 2 only when the method's entry follows the payload type and "RTSP Type" is nonzero; an
  // unknown method or "RTSP Type" 0 gives 4.
  p.transportType = info != nullptr && info->followsPayloadType && s.rtspType != 0 ? 2 : 4;
  return p;
}

}  // namespace

int LeadingInteger(std::string_view text) {
  text = SkipBlanks(text);
  int value = 0;
  // from_chars stops at the first non-digit, so "128 kbps" gives 128. A leading '+', text with no
  // digits, or a number too large for int all give 0.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  (void)ptr;
  return ec == std::errc() ? value : 0;
}

double LeadingDecimal(std::string_view text) {
  text = SkipBlanks(text);
  double value = 0;
  // Fixed format takes no exponent, so "44.1 kHz" gives 44.1 and "1e3" gives 1.
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  (void)ptr;
  return ec == std::errc() ? value : 0.0;
}

StreamParams BuildRemoteUnicastParams(const LiveSettings& s) {
  StreamParams p = RtpFamily(s, StreamMethod::kRtspPush);
  p.isPublic = 1;
  p.multicast = 0;
  p.localServer = 0;
  return p;
}

StreamParams BuildLocalUnicastParams(const LiveSettings& s) {
  StreamParams p = RtpFamily(s, StreamMethod::kRtspServer);
  p.isPublic = 1;
  p.multicast = 0;
  p.localServer = 1;
  return p;
}

StreamParams BuildMulticastParams(const LiveSettings& s) {
  StreamParams p = RtpFamily(s, StreamMethod::kRtpMulticast);
  p.multicast = 1;
  p.localServer = 0;
  p.ttl = s.ttl;
  // Clears what Common filled from the URL and the credentials.
  p.server.clear();
  p.user.clear();
  p.password.clear();
  return p;
}

StreamParams BuildHttpStreamParams(const LiveSettings& s) {
  // The method number from the settings is passed on as is.
  StreamParams p = Common(s, StreamMethodFromInt(s.streamMethod));
  // Any nonzero "directory listing" value counts as public.
  p.isPublic = s.directoryListing != 0 ? 1 : 0;
  p.localServer = 0;
  p.webUrl = Utf16ToUtf8(s.streamUrl);
  p.transportType = 0;
  return p;
}

StreamParams BuildStreamParams(const LiveSettings& s) {
  const StreamMethodInfo* info = FindStreamMethod(s.streamMethod);
  // An unknown method still gets the common fields, but with method kNone.
  if (info == nullptr) return Common(s, StreamMethod::kNone);
  switch (info->output) {
    case MethodOutput::kRtspPush:
      return BuildRemoteUnicastParams(s);
    case MethodOutput::kRtspServer:
      return BuildLocalUnicastParams(s);
    case MethodOutput::kMulticast:
      return BuildMulticastParams(s);
    case MethodOutput::kShoutcast:
    case MethodOutput::kIcecast2:
    case MethodOutput::kUltravox:
      return BuildHttpStreamParams(s);
  }
  // Reached only for an output value outside the enumerators.
  return Common(s, StreamMethod::kNone);
}

}  // namespace vantrel
