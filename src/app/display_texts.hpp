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

// The server display's first line: "HTTP", or for the RTP methods "RTP
// [LATM]" / "RTP [MPEG4]" by the payload sent (latm: "RTSP Type" asks for
// LATM; a method that sends MPEG4-GENERIC only says so whatever it is).
// Empty for a number that is no method.
std::string ProtocolText(int method, bool latm);
// The method's server type ("Unicast", "SHOUTcast", ...); empty for a number
// that is no method.
std::string ServerTypeText(int method);

}  // namespace vantrel
