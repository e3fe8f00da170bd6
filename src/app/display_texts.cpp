/*
 * Turns encoder numbers and stream-method rows into the short strings the front panel shows; each
 * function reads only its arguments and the stream-method table.
 */
#include "app/display_texts.hpp"

#include <cstdio>

#include "core/stream_method.hpp"

namespace vantrel {

AudioModeTexts MakeAudioModeTexts(int bitrate, int codec, bool voice, int sampleRate, int channelMode) {
  AudioModeTexts t;
  t.bitrate = "kbps: " + std::to_string(bitrate / 1000);
  t.codec = codec == 1 ? "aacPlus" : "AAC";
  if (voice) t.codec += " (v)";
  char rate[32];
  // The rate is shown in kilohertz with one decimal, so 44100 gives "kHz: 44.1" and 48000 gives
  // "kHz: 48.0".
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
  const StreamMethodInfo* info = FindStreamMethod(method);
  if (info == nullptr) return "";
  std::string text = info->protocol;
  // The RTP methods name their payload: the one actually sent.
  if (info->family == MethodFamily::kRtp) text += info->followsPayloadType && latm ? " [LATM]" : " [MPEG4]";
  return text;
}

std::string ServerTypeText(int method) {
  const StreamMethodInfo* info = FindStreamMethod(method);
  return info != nullptr ? info->serverType : "";
}

}  // namespace vantrel
