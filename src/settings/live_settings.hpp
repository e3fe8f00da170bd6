#pragma once

#include <string>

namespace vantrel {

// The live settings held by the main window for the whole run. Texts are
// UTF-16 as the operator typed them, except `title`, which is UTF-8.
// Defaults are those of an empty store.
struct LiveSettings {
  // "Encoder Settings"
  int audioPortNo = 0;                                         // "Audio Port No"
  int streamMethod = 0;                                        // "Stream Method" 0..6
  std::u16string url = u"rtsp://stream.example.com";           // "URL"
  int port = 554;                                              // "Port"
  int ttl = 1;                                                 // "TTL"
  std::u16string user;                                         // "User"
  int bitrate = 13;                                            // "Bitrate" (list position)
  int encoder = 0;                                             // "Encoder" (list position)
  int sampleRate = 1;                                          // "Sample Rate" (list position)
  int channel = 1;                                             // "Channel" (list position)
  int optimize = 0;                                            // "Optimize"
  int rtspType = 0;                                            // "RTSP Type"
  std::u16string streamName = u"Halvern Vantrel-PC Encoder";   // "Stream Name"
  std::u16string streamDescription = u"Hi-Fi Internet Audio";  // "Stream Description"
  std::string title = "Hi-Fi Internet Stream";                 // "Title" (UTF-8)
  std::u16string genre = u"Various";                           // "Genre"
  int metersOnOff = 1;                                         // "MetersOnOff"
  // "Metadata Settings"
  int metadataType = 0;                                       // "Metadata Type"
  int enabled = 0;                                            // "Enabled"
  std::u16string fileLocation;                                // "File Location"
  int comPort = 1;                                            // "Com Port"
  std::u16string otsdjServer = u"http://otsdj.example.com";   // "OtsDJ Server"
  int otsdjServerPort = 80;                                   // "OtsDJ Server Port"
  std::u16string streamUrl = u"http://www.halvern.example/";  // "Stream URL"
  int directoryListing = 1;                                   // "Directory Listing"
  int boardcastId = 1;                                        // "Boardcast ID"
  int enableLocalBroadcast = 0;                               // "Enable Local Broadcast"
  int sourceBroadcastId = 1;                                  // "Source Broadcast ID"
  int nexgenServerPort = 8200;                                // "Nexgen Server Port"
  int nexgenClientIp = 167772414;                             // "Nexgen Client IP" (10.0.0.254)
  // "Encoder Settings" again
  std::u16string password;                  // "Pass" (clear text in memory)
  std::u16string filename = u"stream.sdp";  // "Filename"
  int connect = 0;                          // "Connect"

  // Derived values, never stored.
  int httpFamily = 0;          // 1 for stream methods 3..6
  std::u16string serverHost;   // "URL" without the scheme texts
  std::u16string bitrateText;  // selection texts of the Audio page
  std::u16string codecText;
  std::u16string sampleRateText;
  std::u16string channelText;
  std::u16string optimizeText;
  int captureDeviceId = -1;
  std::string captureDevice = "default";  // ALSA name of the chosen input, or "tone"

  bool operator==(const LiveSettings&) const = default;
};

// The maker's web-site address, used as the web URL of the RTP methods.
inline constexpr const char* kMakerWebUrl = "http://www.halvern.example/";

}  // namespace vantrel
