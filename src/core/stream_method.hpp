#pragma once

#include <array>
#include <optional>
#include <span>

namespace vantrel {

// The destination of a run. Stored as its integer ("Stream Method");
// code names it by these constants. Everything that differs between
// methods is a column of kStreamMethods below: code asks a method's row
// (FindStreamMethod) instead of comparing methods, so a new method is one
// constant, one row and the classes that carry its stream.
enum class StreamMethod : int {
  kNone = -1,          // not chosen
  kRtspPush = 0,       // announce and push to a remote RTSP server
  kRtspServer = 1,     // our own RTSP server, players connect to us
  kRtpMulticast = 2,   // RTP to a multicast group, described by multicast.sdp
  kShoutcastAac = 3,   // SHOUTcast, "aac"
  kShoutcastAacp = 4,  // SHOUTcast, "aacp"
  kIcecast2 = 5,
  kUltravox3 = 6,
};

inline constexpr int ToInt(StreamMethod m) { return static_cast<int>(m); }
inline constexpr StreamMethod StreamMethodFromInt(int value) { return static_cast<StreamMethod>(value); }

// The family decides the session (HttpStreamSession or RtpStreamSession),
// the retry notice and the port the Destination Server page keeps for it.
enum class MethodFamily { kRtp, kHttp };

// The output that carries a method's stream; the session of its family
// makes it.
enum class MethodOutput { kRtspPush, kRtspServer, kMulticast, kShoutcast, kIcecast2, kUltravox };

// The settings a method uses: the fields the Destination Server page enables.
struct MethodFields {
  bool filename = false, url = false, port = false, user = false, password = false, websiteUrl = false,
       directoryListing = false, ttl = false, payload = false;
  bool operator==(const MethodFields&) const = default;
};

// Which of name, description, title and genre (in that order) the Stream
// Description page enables.
using DescriptionFields = std::array<bool, 4>;

struct StreamMethodInfo {
  StreamMethod method = StreamMethod::kNone;
  MethodFamily family = MethodFamily::kRtp;
  MethodOutput output = MethodOutput::kRtspPush;
  const char* listText = nullptr;    // the Destination Server page's method list
  const char* serverType = nullptr;  // the server display's second line, and headless
  const char* protocol = nullptr;    // the server display's first line, before the payload
  // RTP: "RTSP Type" picks LATM (else MPEG4-GENERIC). Without it the stream
  // is always MPEG4-GENERIC, and the server display says so.
  bool followsPayloadType = false;
  // The URL scheme the page writes when the method is chosen (every other
  // method's scheme is replaced by it); nullptr leaves the URL alone.
  const char* scheme = nullptr;
  // The scheme of the stream address with an https:// URL; nullptr: scheme.
  const char* tlsScheme = nullptr;
  // The file name's extension the page writes (".sdp" or ".aac" replace each
  // other); nullptr leaves the file name alone.
  const char* fileExtension = nullptr;
  // The stream address: a fixed text, or scheme, host, ":port" (left out
  // when the port is addressDefaultPort) and "/file" when addressHasFile.
  const char* fixedAddress = nullptr;
  int addressDefaultPort = 0;  // 0: the port is always shown
  bool addressHasFile = false;
  int sourcePortOffset = 0;      // the stream connection goes to "Port" + this
  int lowestEvenPort = 0;        // 0: any port; else it must be even and at least this
  bool tls = false;              // an https:// URL speaks TLS
  bool carriesTitles = false;    // titles are sent, title sources run, the Metadata page is open
  bool localServer = false;      // players connect to this computer
  bool randomGroup = false;      // a new multicast group each start: its address is known on the air
  bool aacpContentType = false;  // the source announces "aacp" rather than "aac"
  MethodFields fields{};
  std::optional<DescriptionFields> descriptionFields = std::nullopt;  // none: the page leaves them as they were
};

// One row per method, in method order (the row's index is its number).
// A column a row leaves out is 0, false or none.
inline constexpr StreamMethodInfo kStreamMethods[] = {
    {.method = StreamMethod::kRtspPush,
     .family = MethodFamily::kRtp,
     .output = MethodOutput::kRtspPush,
     .listText = "RTSP/RTP - Unicast (Remote)",
     .serverType = "Unicast",
     .protocol = "RTP",
     .followsPayloadType = true,
     .scheme = "rtsp://",
     .fileExtension = ".sdp",
     .addressDefaultPort = 554,
     .addressHasFile = true,
     .fields = {.filename = true, .url = true, .port = true, .user = true, .password = true, .payload = true},
     .descriptionFields = DescriptionFields{true, true, false, false}},
    {.method = StreamMethod::kRtspServer,
     .family = MethodFamily::kRtp,
     .output = MethodOutput::kRtspServer,
     .listText = "RTSP/RTP - Unicast (Local)",
     .serverType = "Local Unicast",
     .protocol = "RTP",
     .followsPayloadType = true,
     .scheme = "rtsp://",
     .fileExtension = ".sdp",
     .addressDefaultPort = 554,
     .addressHasFile = true,
     .localServer = true,
     .fields = {.filename = true, .user = true, .password = true, .payload = true},
     .descriptionFields = DescriptionFields{true, true, false, false}},
    {.method = StreamMethod::kRtpMulticast,
     .family = MethodFamily::kRtp,
     .output = MethodOutput::kMulticast,
     .listText = "RTSP/RTP - Multicast",
     .serverType = "Multicast",
     .protocol = "RTP",
     .followsPayloadType = false,  // the multicast output sends MPEG4-GENERIC only
     .fixedAddress = "random multicast address",
     .lowestEvenPort = 6000,
     .randomGroup = true,
     .fields = {.port = true, .ttl = true, .payload = true},
     .descriptionFields = DescriptionFields{true, true, false, false}},
    {.method = StreamMethod::kShoutcastAac,
     .family = MethodFamily::kHttp,
     .output = MethodOutput::kShoutcast,
     .listText = "HTTP/ICY - SHOUTcast (aac)",
     .serverType = "SHOUTcast",
     .protocol = "HTTP",
     .scheme = "http://",
     .tlsScheme = "https://",
     .sourcePortOffset = 1,
     .tls = true,
     .carriesTitles = true,
     .fields = {.url = true, .port = true, .password = true, .websiteUrl = true, .directoryListing = true},
     .descriptionFields = DescriptionFields{true, false, true, true}},
    {.method = StreamMethod::kShoutcastAacp,
     .family = MethodFamily::kHttp,
     .output = MethodOutput::kShoutcast,
     .listText = "HTTP/ICY - SHOUTcast (aacp)",
     .serverType = "SHOUTcast",
     .protocol = "HTTP",
     .scheme = "http://",
     .tlsScheme = "https://",
     .sourcePortOffset = 1,
     .tls = true,
     .carriesTitles = true,
     .aacpContentType = true,
     .fields = {.url = true, .port = true, .password = true, .websiteUrl = true, .directoryListing = true},
     .descriptionFields = DescriptionFields{true, false, true, true}},
    {.method = StreamMethod::kIcecast2,
     .family = MethodFamily::kHttp,
     .output = MethodOutput::kIcecast2,
     .listText = "HTTP/ICY - Icecast2",
     .serverType = "Icecast2",
     .protocol = "HTTP",
     .scheme = "http://",
     .tlsScheme = "https://",
     .fileExtension = ".aac",
     .addressHasFile = true,
     .tls = true,
     .carriesTitles = true,
     .fields =
         {.filename = true, .url = true, .port = true, .password = true, .websiteUrl = true, .directoryListing = true},
     .descriptionFields = DescriptionFields{true, true, true, true}},
    {.method = StreamMethod::kUltravox3,
     .family = MethodFamily::kHttp,
     .output = MethodOutput::kUltravox,
     .listText = "HTTP/UVOX - Ultravox 3",
     .serverType = "Ultravox 3",
     .protocol = "HTTP",
     .scheme = "uvox://",
     .fileExtension = ".aac",
     .addressHasFile = true,
     .tls = true,
     .carriesTitles = true,
     .fields = {.filename = true,
                .url = true,
                .port = true,
                .user = true,
                .password = true,
                .websiteUrl = true,
                .directoryListing = true}},
};

inline constexpr int kStreamMethodCount = static_cast<int>(std::size(kStreamMethods));
inline constexpr int kLastStreamMethod = kStreamMethodCount - 1;

namespace stream_method_detail {
constexpr bool RowsInMethodOrder() {
  for (int i = 0; i < kStreamMethodCount; ++i)
    if (ToInt(kStreamMethods[i].method) != i) return false;
  return true;
}
}  // namespace stream_method_detail
static_assert(stream_method_detail::RowsInMethodOrder(), "a method's row sits at its number");

inline constexpr std::span<const StreamMethodInfo> StreamMethods() { return kStreamMethods; }

// The row of a method; nullptr for a number outside the table (kNone too).
inline constexpr const StreamMethodInfo* FindStreamMethod(int number) {
  return number >= 0 && number < kStreamMethodCount ? &kStreamMethods[number] : nullptr;
}
inline constexpr const StreamMethodInfo* FindStreamMethod(StreamMethod m) { return FindStreamMethod(ToInt(m)); }

inline constexpr bool IsHttpFamily(StreamMethod m) {
  const StreamMethodInfo* info = FindStreamMethod(m);
  return info != nullptr && info->family == MethodFamily::kHttp;
}

// "Stream Method" as files and the store give it: a value that, read as
// unsigned, is past the last method (so every negative value too) becomes
// the last method.
inline constexpr int ClampStreamMethod(int value) {
  return static_cast<unsigned>(value) > static_cast<unsigned>(kLastStreamMethod) ? kLastStreamMethod : value;
}

}  // namespace vantrel
