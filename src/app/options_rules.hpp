#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/stream_method.hpp"
#include "core/title_source.hpp"
#include "settings/live_settings.hpp"

namespace vantrel {

// The rules of the options pages without any widget: what each page enables,
// how the Destination Server page rewrites its fields on a method change,
// which values Apply refuses, and how each page writes the live settings.
// The page classes in src/ui only move values between these functions and
// their controls. Pure functions; main thread in practice.


// Page codes of the apply notice.
inline constexpr int kAudioPageCode = 0;
inline constexpr int kServerPageCode = 1;
inline constexpr int kStreamDescPageCode = 3;
inline constexpr int kMetadataPageCode = 4;

// ---------------------------------------------------------------- integers

// Reading an integer field back, with the texts the operator sees.
inline constexpr const char* kEnterIntegerText = "Please enter an integer.";
std::string EnterIntegerBetweenText(int low, int high);

struct IntFieldResult {
  bool parsed = false;  // false: `value` untouched
  std::string message;  // empty when the field was fine
};

// Leading and trailing blanks are allowed, as is a sign. A non-number leaves
// `value` unchanged; a number outside [low, high] is stored anyway and
// reported, so the caller's own checks still see it.
std::optional<int> ParseInt(const std::u16string& text);
IntFieldResult ReadIntField(const std::u16string& text, int& value);
IntFieldResult ReadIntField(const std::u16string& text, int& value, int low, int high);
// An integer field of a setting with a Range() rule, checked against that
// range: the one --set refuses values outside of.
IntFieldResult ReadSettingField(const std::u16string& text, int& value, const char* settingName);

// ---------------------------------------------------------------- Audio page

struct AudioPageValues {
  int devicePos = 0;
  int bitratePos = 0;
  int codecPos = 0;
  int sampleRatePos = 0;
  int channelPos = 0;
  int optimizePos = 0;
  std::u16string bitrateText;
  std::u16string codecText;
  std::u16string sampleRateText;
  std::u16string channelText;
  std::u16string optimizeText;
  int captureDeviceId = -1;
  std::string captureDevice = "default";
};

inline constexpr int kDefaultCaptureDeviceId = -1;

AudioPageValues AudioValuesFrom(const LiveSettings& s);
// Device id of a device-list position: the first entry is the default input.
int CaptureDeviceIdFor(int devicePos);
void ApplyAudioPage(LiveSettings& s, const AudioPageValues& v);

// The position in `names` (the device list, never empty) of the input to
// use: the one named by the stored name, else "Audio Port No". A stored name
// that is not in the list and a position past its end give 0, the default;
// `absent` then says the stored name was not found.
std::size_t CaptureDevicePosition(const std::vector<std::string>& names, const LiveSettings& s, bool* absent);

// --------------------------------------------------- Destination Server page

inline constexpr const char* kMulticastPortText = "Multicast port must be\neven number and 6000 or above";
inline constexpr const char* kMulticastPortCaption = "Warning: Multicast Port";
inline constexpr int kDefaultHttpPort = 8000;
inline constexpr int kDefaultRtspPort = 554;
// Shown for the local server when this machine's name does not resolve.
inline constexpr const char* kLoopbackAddress = "127.0.0.1";

struct ServerPageValues {
  int method = 0;
  std::u16string url;
  int port = 0;
  int ttl = 1;
  std::u16string filename;
  std::u16string user;
  std::u16string password;
  std::u16string websiteUrl;
  int directoryListing = 0;
  int payloadType = 0;
  int connectOnStart = 0;
  std::u16string tlsCaFile;  // "TLS CA File" (https:// URLs)
  std::u16string tlsPin;     // "TLS Pin"
};

// Values plus the state the page keeps between method changes.
struct ServerPageState {
  ServerPageValues values;
  int httpMode = 0;
  int httpPort = kDefaultHttpPort;
  int rtspPort = kDefaultRtspPort;
  std::u16string localAddress;  // "rtsp://" + this machine's address
  std::u16string rememberedUrl;
};

// The fields the page enables: those the method uses (none for a number
// that is no method).
using ServerFieldStates = MethodFields;

ServerFieldStates ServerFieldsFor(int method);
// The TLS fields are open for a method that speaks TLS with an https:// URL.
bool TlsFieldsFor(int method);
// Whether the Metadata page may be edited: the method sends titles.
bool MetadataAllowedFor(int method);
std::u16string RewriteUrlScheme(int method, std::u16string url);
std::u16string RewriteFilenameExtension(int method, std::u16string filename);

// "rtsp://" and the address players use to reach the local server.
std::u16string LocalServerAddress(const std::string& hostAddress);

ServerPageState ServerStateFrom(const LiveSettings& s);
// A method change after the controls were read back into `st.values` (with
// the new method): restore the remembered URL, rewrite scheme and extension,
// swap the family ports, remember the URL, show the local address for the
// local server.
void ServerMethodChanged(ServerPageState& st);

enum class ServerApplyCheck { Ok, MulticastPort, Ttl };
// The checks of Apply; a refused value is reset in `v` (the port to the
// lowest the method takes, TTL 1).
ServerApplyCheck CheckServerApply(ServerPageValues& v);
void ApplyServerPage(LiveSettings& s, const ServerPageValues& v, int httpMode);

// --------------------------------------------------- Stream Description page

struct StreamDescValues {
  std::u16string name;
  std::u16string description;
  std::u16string title;
  std::u16string genre;
};

// Enabled states of name, description, title, genre; none for a method that
// leaves them as they were.
std::optional<std::array<bool, 4>> StreamDescFieldsFor(int relayedMethod);
// What the sheet relays for a method: 0 for the RTP family, else the method.
int RelayedMethodFor(int method);
StreamDescValues StreamDescValuesFrom(const LiveSettings& s);
void ApplyStreamDescPage(LiveSettings& s, const StreamDescValues& v);

// ------------------------------------------------------------ Metadata page

inline constexpr const char* kNoInformationText = "No additional information required.";
inline constexpr const char* kFileLocationText = "Please specify file location.";
inline constexpr const char* kWarningCaption = "Warning";
inline constexpr int kLocalBroadcastSource = kMetadataLocalBroadcast;

struct MetadataPageValues {
  int source = 0;
  int enabled = 0;
  std::u16string fileLocation;
  int comPort = 1;
  std::u16string otsdjServer;
  int otsdjPort = 80;
  int allowed = 0;
  int nexgenClientIp = 0;
  int nexgenServerPort = 0;
  std::u16string nexgenBindAddress;  // dotted IPv4; 0.0.0.0: every address
  int localBroadcast = 0;
  int broadcastId = 1;
  int sourceBroadcastId = 1;
};

// What the source's child panel edits, read back on Apply.
struct MetadataPanelValues {
  std::u16string fileLocation;
  int channelId = 1;
  int comPort = 1;
  std::u16string otsdjServer;
  int otsdjPort = 80;
  int nexgenClientIp = 0;
  int nexgenServerPort = 0;
  std::u16string nexgenBindAddress;  // dotted IPv4; 0.0.0.0: every address
};

struct MetadataControlStates {
  bool enableBox, sourceList, channelId, localBroadcast, channelLabel, panelVisible, apply;
  bool operator==(const MetadataControlStates&) const = default;
};

MetadataPanel MetadataPanelFor(int source);
MetadataPageValues MetadataValuesFrom(const LiveSettings& s);
MetadataPanelValues MetadataPanelValuesFrom(const MetadataPageValues& v);
// Allowed or not-allowed state, as the page shows it.
MetadataControlStates MetadataStatesFor(const MetadataPageValues& v, bool modified);
// A new source: the local broadcast source must not broadcast again.
void MetadataSourceChosen(MetadataPageValues& v);
// The not-allowed state also clears these values.
void MetadataEnforceAllowed(MetadataPageValues& v);

enum class MetadataApplyCheck { Ok, NoFileLocation, ChannelIdRange };
// Takes the panel's values into the page values; refuses an empty file
// location and a channel id above 255.
MetadataApplyCheck MergeMetadataPanel(MetadataPageValues& v, MetadataPanel panel, const MetadataPanelValues& p);
void ApplyMetadataPage(LiveSettings& s, const MetadataPageValues& v);

// NexGen client address, first octet in the most significant byte.
std::u16string Ipv4Text(int packed);
// Up to four dot-separated numbers 0..255; empty or missing parts count as 0.
std::optional<int> ParseIpv4(const std::u16string& text);

}  // namespace vantrel
