/*
 * Implements the widget-free rules of the options pages. For each page a From function reads
 * LiveSettings into a value struct, change handlers adjust those values, and an Apply function
 * writes them back. Method and source lookups go through the stream-method and title-source
 * tables, so a number with no row falls back to empty or disabled states. The Metadata page moves
 * its fields through two member-pointer tables, which keeps reading, merging a child panel and
 * applying in step.
 */
#include "app/options_rules.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "settings/server_url.hpp"
#include "settings/settings_catalog.hpp"
#include "settings/text_convert.hpp"

namespace vantrel {

namespace {

// An empty `from` would match at every position, so it is ignored. Moving past the inserted text
// keeps a `to` that contains `from` from matching again forever.
void ReplaceAll(std::u16string& text, std::u16string_view from, std::u16string_view to) {
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::u16string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The host part the outputs connect to.
std::u16string HostOfUrl(const std::u16string& url) { return ServerHostFromUrl(url); }

}  // namespace

// ---------------------------------------------------------------- integers

std::string EnterIntegerBetweenText(int low, int high) {
  return "Please enter an integer between " + std::to_string(low) + " and " + std::to_string(high) + ".";
}

// Accepts optional blanks, one sign, at least one digit, optional blanks and nothing more. "  +42
// " gives 42, while "4 2" fails the end check.
std::optional<int> ParseInt(const std::u16string& text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == u'-' || text[i] == u'+')) {
    negative = text[i] == u'-';
    ++i;
  }
  const std::size_t digitsStart = i;
  long long value = 0;
  while (i < n && text[i] >= u'0' && text[i] <= u'9') {
    value = value * 10 + (text[i] - u'0');
    // Stopping once the magnitude passes 2147483648 keeps the accumulator from overflowing on long
    // digit runs. That bound still lets "-2147483648" through to the signed check below.
    if (value > 2147483648LL) return std::nullopt;
    ++i;
  }
  if (i == digitsStart) return std::nullopt;
  while (i < n && IsBlank(text[i])) ++i;
  if (i != n) return std::nullopt;
  if (negative) value = -value;
  if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
  return static_cast<int>(value);
}

IntFieldResult ReadIntField(const std::u16string& text, int& value) {
  IntFieldResult r;
  const auto parsed = ParseInt(text);
  if (!parsed) {
    r.message = kEnterIntegerText;
    return r;
  }
  r.parsed = true;
  value = *parsed;
  return r;
}

IntFieldResult ReadIntField(const std::u16string& text, int& value, int low, int high) {
  IntFieldResult r = ReadIntField(text, value);
  // The value is already stored at this point; only the message reports the range.
  if (r.parsed && (value < low || value > high)) r.message = EnterIntegerBetweenText(low, high);
  return r;
}

IntFieldResult ReadSettingField(const std::u16string& text, int& value, const char* settingName) {
  const SettingEntry* row = FindSetting(settingName);
  // A name missing from the catalog, or a setting without a range rule, is read as a plain
  // integer.
  if (row == nullptr || row->rule.kind != ValueRule::Kind::kRange) return ReadIntField(text, value);
  return ReadIntField(text, value, row->rule.low, row->rule.high);
}

// ---------------------------------------------------------------- Audio page

AudioPageValues AudioValuesFrom(const LiveSettings& s) {
  AudioPageValues v;
  v.devicePos = s.audioPortNo;
  v.bitratePos = s.bitrate;
  v.codecPos = s.encoder;
  v.sampleRatePos = s.sampleRate;
  v.channelPos = s.channel;
  v.optimizePos = s.optimize;
  v.bitrateText = s.bitrateText;
  v.codecText = s.codecText;
  v.sampleRateText = s.sampleRateText;
  v.channelText = s.channelText;
  v.optimizeText = s.optimizeText;
  v.captureDeviceId = s.captureDeviceId;
  v.captureDevice = s.captureDevice;
  return v;
}

// Position 0 and any negative position mean the default input; position 3 gives id 3.
int CaptureDeviceIdFor(int devicePos) { return devicePos <= 0 ? kDefaultCaptureDeviceId : devicePos; }

std::size_t CaptureDevicePosition(const std::vector<std::string>& names, const LiveSettings& s, bool* absent) {
  *absent = false;
  // A stored name outranks the port number and must match a list entry exactly.
  if (!s.audioDeviceName.empty()) {
    const auto it = std::find(names.begin(), names.end(), s.audioDeviceName);
    if (it != names.end()) return static_cast<std::size_t>(it - names.begin());
    *absent = true;
    return 0;
  }
  // A negative port number counts as position 0.
  const std::size_t position = s.audioPortNo >= 0 ? static_cast<std::size_t>(s.audioPortNo) : 0;
  return position < names.size() ? position : 0;
}

void ApplyAudioPage(LiveSettings& s, const AudioPageValues& v) {
  // An input the operator picked is remembered by name; the page showing
  // what was already in use (a saved input that is absent, replaced by the
  // default) keeps the saved name for when it is back.
  if (v.captureDevice != s.captureDevice) s.audioDeviceName = v.captureDevice;
  s.audioPortNo = v.devicePos;
  s.captureDeviceId = v.captureDeviceId;
  s.captureDevice = v.captureDevice;
  s.bitrate = v.bitratePos;
  s.channel = v.channelPos;
  s.sampleRate = v.sampleRatePos;
  s.encoder = v.codecPos;
  s.optimize = v.optimizePos;
  s.bitrateText = v.bitrateText;
  s.codecText = v.codecText;
  s.sampleRateText = v.sampleRateText;
  s.channelText = v.channelText;
  s.optimizeText = v.optimizeText;
}

// --------------------------------------------------- Destination Server page

ServerFieldStates ServerFieldsFor(int method) {
  const StreamMethodInfo* info = FindStreamMethod(method);
  return info != nullptr ? info->fields : ServerFieldStates{};
}

bool TlsFieldsFor(int method) {
  const StreamMethodInfo* info = FindStreamMethod(method);
  return info != nullptr && info->tls;
}

bool MetadataAllowedFor(int method) {
  const StreamMethodInfo* info = FindStreamMethod(method);
  return info != nullptr && info->carriesTitles;
}

// Every other method's scheme (or extension) becomes the chosen method's.
std::u16string RewriteUrlScheme(int method, std::u16string url) {
  const StreamMethodInfo* chosen = FindStreamMethod(method);
  // A method with no scheme leaves the URL as it is. Otherwise every scheme in the table, the
  // chosen one included, is replaced by the chosen scheme.
  if (chosen == nullptr || chosen->scheme == nullptr) return url;
  const std::u16string to = Utf8ToUtf16(chosen->scheme);
  for (const StreamMethodInfo& other : StreamMethods())
    if (other.scheme != nullptr) ReplaceAll(url, Utf8ToUtf16(other.scheme), to);
  return url;
}

std::u16string RewriteFilenameExtension(int method, std::u16string filename) {
  const StreamMethodInfo* chosen = FindStreamMethod(method);
  if (chosen == nullptr || chosen->fileExtension == nullptr) return filename;
  const std::u16string to = Utf8ToUtf16(chosen->fileExtension);
  for (const StreamMethodInfo& other : StreamMethods())
    if (other.fileExtension != nullptr) ReplaceAll(filename, Utf8ToUtf16(other.fileExtension), to);
  return filename;
}

std::u16string LocalServerAddress(const std::string& hostAddress) {
  // An empty host address falls back to the loopback address.
  std::u16string out = u"rtsp://";
  out += Utf8ToUtf16(hostAddress.empty() ? std::string(kLoopbackAddress) : hostAddress);
  return out;
}

ServerPageState ServerStateFrom(const LiveSettings& s) {
  ServerPageState st;
  st.values.method = s.streamMethod;
  st.values.directoryListing = s.directoryListing;
  st.values.url = s.url;
  st.values.port = s.port;
  st.values.ttl = s.ttl;
  st.values.user = s.user;
  st.values.password = s.password;
  st.values.websiteUrl = s.streamUrl;
  st.values.filename = s.filename;
  st.values.payloadType = s.rtspType;
  st.values.connectOnStart = s.connect;
  st.values.tlsCaFile = s.tlsCaFile;
  st.values.tlsPin = s.tlsPin;
  st.httpMode = s.httpFamily;
  // Seeded with the saved URL, so the first method change restores that instead of whatever the
  // field shows.
  st.rememberedUrl = s.url;
  return st;
}

void ServerMethodChanged(ServerPageState& st) {
  ServerPageValues& v = st.values;
  const StreamMethodInfo* info = FindStreamMethod(v.method);
  // URL edits since the last method change are dropped on purpose: the field
  // may be showing the local server address, which must never become "URL".
  v.url = RewriteUrlScheme(v.method, st.rememberedUrl);
  // Unlike the URL, the extension is rewritten from the filename as currently edited.
  v.filename = RewriteFilenameExtension(v.method, v.filename);
  if (info == nullptr) return;
  // httpMode records which family's port the field shows, so moving between methods of one family
  // keeps the port. For example, in HTTP mode with port 8000, a switch to RTP with rtspPort 554
  // stores httpPort 8000, shows 554 and sets httpMode 0.
  if (info->family == MethodFamily::kRtp) {
    if (st.httpMode == 1) {
      st.httpMode = 0;
      st.httpPort = v.port;
      v.port = st.rtspPort;
    }
  } else if (st.httpMode == 0) {
    st.rtspPort = v.port;
    v.port = st.httpPort;
    st.httpMode = 1;
  }
  // The rewritten URL is remembered before the local address may replace it, so the next change
  // starts from a real URL.
  st.rememberedUrl = v.url;
  if (info->localServer) v.url = st.localAddress;
}

ServerApplyCheck CheckServerApply(ServerPageValues& v) {
  const StreamMethodInfo* info = FindStreamMethod(v.method);
  // Only methods whose table row gives a nonzero lowest even port check the port.
  if (info != nullptr && info->lowestEvenPort != 0) {
    // Every negative port is refused too (an unsigned comparison would let
    // an even negative number through).
    if (v.port < info->lowestEvenPort || (v.port & 1) != 0) {
      v.port = info->lowestEvenPort;
      return ServerApplyCheck::MulticastPort;
    }
  }
  // The unsigned cast refuses negative TTLs and TTLs above 255 in one comparison, since -1 becomes
  // 4294967295.
  if (static_cast<unsigned>(v.ttl) > 255u) {
    v.ttl = 1;
    return ServerApplyCheck::Ttl;
  }
  return ServerApplyCheck::Ok;
}

void ApplyServerPage(LiveSettings& s, const ServerPageValues& v, int httpMode) {
  s.streamMethod = v.method;
  s.directoryListing = v.directoryListing;
  s.url = v.url;
  s.port = v.port;
  s.ttl = v.ttl;
  s.user = v.user;
  s.password = v.password;
  s.streamUrl = v.websiteUrl;
  s.filename = v.filename;
  s.rtspType = v.payloadType;
  s.connect = v.connectOnStart;
  s.tlsCaFile = v.tlsCaFile;
  s.tlsPin = v.tlsPin;
  s.httpFamily = httpMode;
  // The server host is derived again from the URL on every apply, so it always follows the saved
  // URL.
  s.serverHost = HostOfUrl(s.url);
}

// --------------------------------------------------- Stream Description page

std::optional<std::array<bool, 4>> StreamDescFieldsFor(int relayedMethod) {
  const StreamMethodInfo* info = FindStreamMethod(relayedMethod);
  if (info == nullptr) return std::nullopt;
  return info->descriptionFields;
}

int RelayedMethodFor(int method) {
  const StreamMethodInfo* info = FindStreamMethod(method);
  // Only HTTP-family methods are relayed; RTP methods and unknown numbers give 0.
  return info != nullptr && info->family == MethodFamily::kHttp ? method : 0;
}

StreamDescValues StreamDescValuesFrom(const LiveSettings& s) {
  StreamDescValues v;
  v.name = s.streamName;
  v.description = s.streamDescription;
  // The title is held as UTF-8 in the settings and as UTF-16 on the page; ApplyStreamDescPage
  // converts it back.
  v.title = Utf8ToUtf16(s.title);
  v.genre = s.genre;
  return v;
}

void ApplyStreamDescPage(LiveSettings& s, const StreamDescValues& v) {
  s.streamName = v.name;
  s.streamDescription = v.description;
  s.genre = v.genre;
  s.title = Utf16ToUtf8(v.title);
}

// ------------------------------------------------------------ Metadata page

MetadataPanel MetadataPanelFor(int source) {
  const TitleSourceRow* row = FindTitleSource(source);
  return row != nullptr ? row->panel : MetadataPanel::None;
}

namespace {

// The metadata page's values: where each lives in the live settings, and in
// the child panel of the source that edits it (none: the page itself).
template <typename T>
struct MetadataField {
  T LiveSettings::*live;
  T MetadataPageValues::*page;
  T MetadataPanelValues::*panel;
  MetadataPanel owner;
};
// Adding a metadata setting means adding one row here or in kMetadataTexts, because the read,
// merge and apply functions all walk these tables. A null panel member means only the page itself
// edits the value.
constexpr MetadataField<int> kMetadataInts[] = {
    {&LiveSettings::enabled, &MetadataPageValues::enabled, nullptr, MetadataPanel::None},
    {&LiveSettings::metadataType, &MetadataPageValues::source, nullptr, MetadataPanel::None},
    {&LiveSettings::comPort, &MetadataPageValues::comPort, &MetadataPanelValues::comPort, MetadataPanel::Simian},
    {&LiveSettings::otsdjServerPort, &MetadataPageValues::otsdjPort, &MetadataPanelValues::otsdjPort,
     MetadataPanel::Otsdj},
    {&LiveSettings::enableLocalBroadcast, &MetadataPageValues::localBroadcast, nullptr, MetadataPanel::None},
    {&LiveSettings::boardcastId, &MetadataPageValues::broadcastId, nullptr, MetadataPanel::None},
    {&LiveSettings::sourceBroadcastId, &MetadataPageValues::sourceBroadcastId, &MetadataPanelValues::channelId,
     MetadataPanel::Broadcast},
    {&LiveSettings::nexgenClientIp, &MetadataPageValues::nexgenClientIp, &MetadataPanelValues::nexgenClientIp,
     MetadataPanel::Nexgen},
    {&LiveSettings::nexgenServerPort, &MetadataPageValues::nexgenServerPort, &MetadataPanelValues::nexgenServerPort,
     MetadataPanel::Nexgen},
};
constexpr MetadataField<std::u16string> kMetadataTexts[] = {
    {&LiveSettings::fileLocation, &MetadataPageValues::fileLocation, &MetadataPanelValues::fileLocation,
     MetadataPanel::File},
    {&LiveSettings::otsdjServer, &MetadataPageValues::otsdjServer, &MetadataPanelValues::otsdjServer,
     MetadataPanel::Otsdj},
    {&LiveSettings::nexgenBindAddress, &MetadataPageValues::nexgenBindAddress, &MetadataPanelValues::nexgenBindAddress,
     MetadataPanel::Nexgen},
};

// Calls `copy` with every field of both tables.
template <typename Copy>
void ForEachMetadataField(Copy copy) {
  // The generic callbacks are instantiated once for int fields and once for text fields.
  for (const auto& f : kMetadataInts) copy(f);
  for (const auto& f : kMetadataTexts) copy(f);
}

}  // namespace

MetadataPageValues MetadataValuesFrom(const LiveSettings& s) {
  MetadataPageValues v;
  ForEachMetadataField([&](const auto& f) { v.*f.page = s.*f.live; });
  // allowed mirrors the HTTP-family flag, and ApplyMetadataPage writes it back the same way.
  v.allowed = s.httpFamily == 1 ? 1 : 0;
  return v;
}

MetadataPanelValues MetadataPanelValuesFrom(const MetadataPageValues& v) {
  MetadataPanelValues p;
  ForEachMetadataField([&](const auto& f) {
    // Only fields that have a panel member are copied; the other panel values keep their defaults.
    if (f.panel != nullptr) p.*f.panel = v.*f.page;
  });
  return p;
}

MetadataControlStates MetadataStatesFor(const MetadataPageValues& v, bool modified) {
  // When titles are not allowed, every control, Apply included, is disabled.
  if (v.allowed == 0) return {false, false, false, false, false, false, false};
  // With local broadcast as the source, the channel id, the local broadcast box and its label are
  // disabled, so that source cannot broadcast again.
  const bool broadcastFields = v.source != kLocalBroadcastSource;
  return {true, true, broadcastFields, broadcastFields, broadcastFields, true, modified};
}

void MetadataSourceChosen(MetadataPageValues& v) {
  if (v.source == kLocalBroadcastSource) v.localBroadcast = 0;
}

void MetadataEnforceAllowed(MetadataPageValues& v) {
  if (v.allowed == 0) v.enabled = 0;
}

MetadataApplyCheck MergeMetadataPanel(MetadataPageValues& v, MetadataPanel panel, const MetadataPanelValues& p) {
  // The range check runs before any copy, so a refused channel id leaves the page values
  // unchanged; the unsigned cast refuses negative ids too.
  if (panel == MetadataPanel::Broadcast && static_cast<unsigned>(p.channelId) > 255u)
    return MetadataApplyCheck::ChannelIdRange;
  ForEachMetadataField([&](const auto& f) {
    // Only the fields owned by the panel being applied are taken, so values edited under another
    // source survive.
    if (f.panel != nullptr && f.owner == panel) v.*f.page = p.*f.panel;
  });
  // The file check runs after the merge, so the page values already hold the panel's (empty)
  // location when it is refused.
  if (panel == MetadataPanel::File && v.fileLocation.empty()) return MetadataApplyCheck::NoFileLocation;
  return MetadataApplyCheck::Ok;
}

void ApplyMetadataPage(LiveSettings& s, const MetadataPageValues& v) {
  ForEachMetadataField([&](const auto& f) { s.*f.live = v.*f.page; });
  // This writes the same flag that ApplyServerPage sets from its httpMode.
  s.httpFamily = v.allowed != 0 ? 1 : 0;
}

std::u16string Ipv4Text(int packed) {
  const auto u = static_cast<std::uint32_t>(packed);
  std::string text = std::to_string((u >> 24) & 0xFF) + "." + std::to_string((u >> 16) & 0xFF) + "." +
                     std::to_string((u >> 8) & 0xFF) + "." + std::to_string(u & 0xFF);
  return Utf8ToUtf16(text);
}

std::optional<int> ParseIpv4(const std::u16string& text) {
  std::uint32_t packed = 0;
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    unsigned part = 0;
    int digits = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
      part = part * 10 + static_cast<unsigned>(text[i] - u'0');
      if (++digits > 3 || part > 255) return std::nullopt;
      ++i;
    }
    packed = (packed << 8) | part;
    ++parts;
    if (i == text.size()) break;
    // Any character other than a dot, or a dot after the fourth part, refuses the text, so
    // "1.2.3.4." fails.
    if (text[i] != u'.' || parts == 4) return std::nullopt;
    ++i;
  }
  // Parts not typed yet count as 0, as the address control shows them.
  for (; parts < 4; ++parts) packed <<= 8;
  // An address whose first octet is 128 or more becomes a negative int; Ipv4Text turns it back
  // into the same dotted text.
  return static_cast<int>(packed);
}

}  // namespace vantrel
