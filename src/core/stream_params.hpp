#pragma once

#include <cstdint>
#include <string>

#include "core/stream_method.hpp"

namespace vantrel {

// PCM format record handed to capture and encoder.
struct PcmFormat {
  std::uint16_t formatTag = 1;
  std::uint16_t channels = 2;
  std::uint32_t samplesPerSec = 44100;
  std::uint32_t avgBytesPerSec = 176400;
  std::uint16_t blockAlign = 4;
  std::uint16_t bitsPerSample = 16;
  std::uint16_t extraSize = 0;
  bool operator==(const PcmFormat&) const = default;
};

// The parameter block Encode builds from the live settings and copies by value
// into the session. Every string is UTF-8 (the texts of the settings, the
// title made valid and bounded).
struct StreamParams {
  StreamMethod method = StreamMethod::kNone;
  int isPublic = 0;
  int channels = 2;
  int bitsPerSample = 16;
  int deviceId = -1;
  int metersOn = 1;
  int port = 0;
  int ttl = 0;
  int multicast = 0;
  int localServer = 0;
  std::string server;
  std::string user;
  std::string fileName;
  std::string password;
  std::string streamName;
  std::string description;
  std::string genre;
  std::string webUrl;
  std::string title;
  int sampleRate = 44100;
  int channelMode = 2;
  int codec = 1;
  int bitrate = 32000;
  int voiceOptimize = 0;
  PcmFormat pcmFormat;
  int transportType = 0;
  // Linux addition: the capture device by its ALSA name ("default", "hw:1,0")
  // or "tone" for the built-in test tone. deviceId stays for the record.
  std::string deviceName = "default";
  // An https:// URL: the HTTP-family outputs speak TLS, checked against the
  // system's trusted certificates and tlsCaFile, or accepting exactly the
  // certificate whose SHA-256 fingerprint is tlsPin.
  int tls = 0;
  std::string tlsCaFile;
  std::string tlsPin;
  // Linux additions, from the settings store or the command line only.
  // Dead-air alarm: both channels below silenceLevelDb (dBFS) for
  // silenceSeconds; 0 seconds: off.
  int silenceLevelDb = -50;
  int silenceSeconds = 15;
  // Recording of the sent frames: the folder (empty: off) and the split
  // interval in seconds, counted from local midnight.
  std::string recordFolder;
  int recordSplitSeconds = 3600;

  bool operator==(const StreamParams&) const = default;
};

}  // namespace vantrel
