#include "app/display_texts.hpp"

#include <cstdio>

#include "core/stream_params.hpp"

namespace vantrel {

AudioModeTexts MakeAudioModeTexts(int bitrate, int codec, bool voice, int sampleRate, int channelMode) {
  AudioModeTexts t;
  t.bitrate = "kbps: " + std::to_string(bitrate / 1000);
  t.codec = codec == 1 ? "aacPlus" : "AAC";
  if (voice) t.codec += " (v)";
  char rate[32];
  std::snprintf(rate, sizeof rate, "kHz: %.1f", sampleRate * 0.001);
  t.sampleRate = rate;
  switch (channelMode) {
    case 1:
      t.channelMode = "MONO";
      break;
    case 2:
      t.channelMode = "STEREO";
      break;
    case 4:
      t.channelMode = "STEREO V2";
      break;
    default:
      break;
  }
  return t;
}

std::string ProtocolText(int method, bool latm) {
  if (IsRtpFamily(method)) return latm ? "RTP [LATM]" : "RTP [MPEG4]";
  if (IsHttpFamily(method)) return "HTTP";
  return "";
}

std::string ServerTypeText(int method) {
  static const char* const kTypes[] = {"Unicast",   "Local Unicast", "Multicast", "SHOUTcast",
                                       "SHOUTcast", "Icecast2",      "Ultravox 3"};
  return IsRtpFamily(method) || IsHttpFamily(method) ? kTypes[method] : "";
}

}  // namespace vantrel
