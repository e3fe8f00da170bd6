#pragma once

#include <string>

namespace vantrel {

// The texts of the front panel's audio-mode and server displays, shared by
// the window and the headless front end so both say the same. Pure; any
// thread.

struct AudioModeTexts {
  std::string bitrate;      // "kbps: 32"
  std::string codec;        // "aacPlus" or "AAC", then " (v)" with voice
  std::string sampleRate;   // "kHz: 44.1"
  std::string channelMode;  // "MONO", "STEREO", "STEREO V2"; empty for any other mode
};

// bitrate in bit/s, codec 1 = aacPlus, sampleRate in Hz, channelMode 1/2/4.
AudioModeTexts MakeAudioModeTexts(int bitrate, int codec, bool voice, int sampleRate, int channelMode);

// "RTP [LATM]" / "RTP [MPEG4]" for methods 0..2, "HTTP" for 3..6, else empty.
std::string ProtocolText(int method, bool latm);
// "Unicast", "Local Unicast", "Multicast", "SHOUTcast", "Icecast2",
// "Ultravox 3" by method; empty outside 0..6.
std::string ServerTypeText(int method);

}  // namespace vantrel
