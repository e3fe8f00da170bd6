/*
 * Implements the codec interface over the FDK AAC encoder, turning each request into library
 * parameter calls and returning 0 or kFail (-1). Open must come first: it creates the handle and
 * records the channel count and sample rate, which SetParameters then requires the session's
 * parameters to match. SetParameters, SetTransportType and SetQuality each stage parameters and
 * finish with Apply, so a rejected combination shows up as that call's failure. GetSpecificConfig
 * and GetInputSize read back what the applied settings produced through aacEncInfo. Library errors
 * are logged with readable names before they become kFail.
 */
#include "pipeline/fdk_aac_codec.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log.hpp"

namespace vantrel {

namespace {

constexpr int kFail = -1;

// The library's error as text, for the log.
std::string ErrorName(AACENC_ERROR e) {
  switch (e) {
    case AACENC_INVALID_HANDLE:
      return "invalid handle";
    case AACENC_MEMORY_ERROR:
      return "out of memory";
    case AACENC_UNSUPPORTED_PARAMETER:
      return "unsupported parameter";
    case AACENC_INVALID_CONFIG:
      return "invalid configuration";
    case AACENC_INIT_ERROR:
      return "initialisation error";
    case AACENC_INIT_AAC_ERROR:
      return "AAC core initialisation error";
    case AACENC_INIT_SBR_ERROR:
      return "SBR initialisation error";
    case AACENC_INIT_TP_ERROR:
      return "transport initialisation error";
    case AACENC_INIT_META_ERROR:
      return "metadata initialisation error";
    case AACENC_ENCODE_ERROR:
      return "encode error";
    case AACENC_ENCODE_EOF:
      return "end of input";
    default:
      break;
  }
  char text[32];
  // Unnamed codes fall back to their number as four-digit hex; 32 bytes hold any unsigned value in
  // that form.
  std::snprintf(text, sizeof text, "error 0x%04x", static_cast<unsigned>(e));
  return text;
}

// 0 when the library accepted the call; otherwise logs why and gives kFail.
int Check(AACENC_ERROR e, const char* what) {
  if (e == AACENC_OK) return 0;
  LogInfo("encoder", std::string(what) + ": " + ErrorName(e));
  return kFail;
}

int SetParam(HANDLE_AACENCODER h, AACENC_PARAM param, UINT value) {
  const AACENC_ERROR e = aacEncoder_SetParam(h, param, value);
  if (e == AACENC_OK) return 0;
  // Logs the parameter's numeric id in hex together with the value, so a rejected setting can be
  // traced to its call.
  LogInfo(
      "encoder", "parameter 0x" +
                     [&] {
                       char hex[16];
                       std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(param));
                       return std::string(hex);
                     }() +
                     " = " + std::to_string(value) + ": " + ErrorName(e));
  return kFail;
}

}  // namespace

FdkAacCodec::~FdkAacCodec() = default;

int FdkAacCodec::Open(int sampleRate, int channels, int inputFlag) {
  // The library takes 16-bit input only.
  if (inputFlag != 0 || channels < 1 || channels > 2 || sampleRate <= 0) return kFail;
  HANDLE_AACENCODER h = nullptr;
  if (Check(aacEncOpen(&h, 0, static_cast<UINT>(channels)), "open") != 0 || !h) return kFail;
  // Replacing an existing handle closes the old one through Closer, so a second Open does not
  // leak.
  handle_.reset(h);
  channels_ = channels;
  sampleRate_ = sampleRate;
  return 0;
}

int FdkAacCodec::Apply() {
  if (!handle_) return kFail;
  // With all four buffer and argument pointers null, aacEncEncode encodes nothing and only
  // (re)initialises with the staged parameters, so errors from parameter combinations surface
  // here.
  return Check(aacEncEncode(handle_.get(), nullptr, nullptr, nullptr, nullptr), "apply the parameters");
}

int FdkAacCodec::SetParameters(const EncodingParams& p) {
  // The rate must equal the one given to Open, and a zero or negative bitrate is refused before
  // any parameter is staged.
  if (!handle_ || p.sampleRate != sampleRate_ || p.bitrate <= 0) return kFail;
  UINT aot = 0;
  CHANNEL_MODE mode = MODE_INVALID;
  if (p.codec == kCodecAacLc) {
    aot = AOT_AAC_LC;
  } else if (p.codec == kCodecHeAac) {
    // HE-AAC becomes PS only for the parametric-stereo channel mode; for example, kCodecHeAac with
    // plain stereo gives AOT_SBR.
    aot = p.channelMode == kChannelParametricStereo ? AOT_PS : AOT_SBR;
  } else {
    return kFail;
  }
  switch (p.channelMode) {
    case kChannelMono:
      mode = MODE_1;
      break;
    case kChannelStereo:
      mode = MODE_2;
      break;
    case kChannelParametricStereo:
      // PS needs SBR and a stereo input.
      if (aot != AOT_PS) return kFail;
      mode = MODE_2;
      break;
    default:
      return kFail;
  }
  // Example: mono mode on a handle opened with 2 channels fails here; parametric stereo maps to
  // MODE_2, so it also needs 2 channels.
  if ((mode == MODE_1 ? 1 : 2) != channels_) return kFail;
  HANDLE_AACENCODER h = handle_.get();
  // Evaluation stops at the first rejected parameter; the ones before it stay staged but are not
  // applied.
  if (SetParam(h, AACENC_AOT, aot) != 0 || SetParam(h, AACENC_SAMPLERATE, static_cast<UINT>(p.sampleRate)) != 0 ||
      SetParam(h, AACENC_CHANNELMODE, mode) != 0 || SetParam(h, AACENC_CHANNELORDER, 1) != 0 ||
      SetParam(h, AACENC_BITRATEMODE, 0) != 0 || SetParam(h, AACENC_BITRATE, static_cast<UINT>(p.bitrate)) != 0) {
    return kFail;
  }
  if (aot == AOT_AAC_LC) {
    // Example: with voice optimisation at 16000 Hz this gives min(7000, 8000) = 7000, at 8000 Hz
    // it gives 4000; without it, 0 is passed.
    const UINT bandwidth = p.voiceOptimize ? static_cast<UINT>(std::min(kVoiceBandwidthHz, p.sampleRate / 2)) : 0;
    if (SetParam(h, AACENC_BANDWIDTH, bandwidth) != 0) return kFail;
  }
  return Apply();
}

int FdkAacCodec::SetTransportType(int type) {
  if (!handle_) return kFail;
  TRANSPORT_TYPE tt = TT_UNKNOWN;
  UINT signalling = 0;
  switch (type) {
    case kTransportAdts:
      tt = TT_MP4_ADTS;
      signalling = 0;  // ADTS has no room for explicit signalling
      break;
    case kTransportLatm:
      tt = TT_MP4_LATM_MCP0;
      signalling = 2;
      break;
    case kTransportRaw:
      tt = TT_MP4_RAW;
      signalling = 2;
      break;
    default:
      return kFail;
  }
  HANDLE_AACENCODER h = handle_.get();
  // One subframe per transport frame, so each frame carries a single access unit.
  if (SetParam(h, AACENC_TRANSMUX, tt) != 0 || SetParam(h, AACENC_SIGNALING_MODE, signalling) != 0 ||
      SetParam(h, AACENC_TPSUBFRAMES, 1) != 0) {
    return kFail;
  }
  return Apply();
}

int FdkAacCodec::GetSpecificConfig(std::uint8_t* buffer, int capacity, int& bits, int /*flag*/) {
  // The library reports the configuration that matches its transport: an
  // AudioSpecificConfig for raw access units, a StreamMuxConfig for LATM.
  bits = 0;
  if (!handle_) return kFail;
  AACENC_InfoStruct info{};
  if (Check(aacEncInfo(handle_.get(), &info), "configuration") != 0) return kFail;
  // A configuration larger than the caller's buffer is refused rather than truncated; the bit
  // count is always whole bytes, e.g. 2 bytes give 16.
  if (info.confSize == 0 || static_cast<int>(info.confSize) > capacity) return kFail;
  std::memcpy(buffer, info.confBuf, info.confSize);
  bits = static_cast<int>(info.confSize) * 8;
  return 0;
}

int FdkAacCodec::SetQuality(int level) {
  if (!handle_ || level < 0) return kFail;
  // Levels 0 and 1 both leave the afterburner off; 2 and above switch it on; negative levels were
  // refused above.
  if (SetParam(handle_.get(), AACENC_AFTERBURNER, level >= 2 ? 1 : 0) != 0) return kFail;
  return Apply();
}

int FdkAacCodec::GetInputSize(int& bytes) {
  bytes = 0;
  if (!handle_) return kFail;
  AACENC_InfoStruct info{};
  if (Check(aacEncInfo(handle_.get(), &info), "input size") != 0) return kFail;
  // Example: a frame length of 1024 with 2 input channels and 2-byte INT_PCM gives 1024 * 2 * 2 =
  // 4096 bytes; the size_t product avoids int overflow before the cast.
  bytes = static_cast<int>(std::size_t{info.frameLength} * info.inputChannels * sizeof(INT_PCM));
  return 0;
}

int FdkAacCodec::Encode(const std::uint8_t* input, int inputBytes, int& consumed, std::uint8_t* output, int& outBytes) {
  consumed = 0;
  if (!handle_ || inputBytes < 0 || outBytes <= 0) return kFail;
  // The library's buffer table takes void pointers, hence the const_cast.
  void* inPtr = const_cast<std::uint8_t*>(input);
  INT inId = IN_AUDIO_DATA;
  INT inSize = inputBytes;
  // The element size makes the library count this buffer in samples rather than bytes.
  INT inElSize = sizeof(INT_PCM);
  AACENC_BufDesc inDesc{};
  inDesc.numBufs = 1;
  inDesc.bufs = &inPtr;
  inDesc.bufferIdentifiers = &inId;
  inDesc.bufSizes = &inSize;
  inDesc.bufElSizes = &inElSize;

  void* outPtr = output;
  INT outId = OUT_BITSTREAM_DATA;
  INT outSize = outBytes;
  INT outElSize = 1;
  AACENC_BufDesc outDesc{};
  outDesc.numBufs = 1;
  outDesc.bufs = &outPtr;
  outDesc.bufferIdentifiers = &outId;
  outDesc.bufSizes = &outSize;
  outDesc.bufElSizes = &outElSize;

  AACENC_InArgs inArgs{};
  // Example: 4096 bytes of 16-bit input are 2048 samples across all channels; an odd trailing byte
  // is dropped by the division.
  inArgs.numInSamples = inputBytes / static_cast<int>(sizeof(INT_PCM));
  AACENC_OutArgs outArgs{};
  // Zeroed before the call so that a failure reports no output.
  outBytes = 0;
  if (Check(aacEncEncode(handle_.get(), &inDesc, &outDesc, &inArgs, &outArgs), "encode") != 0) return kFail;
  // Converted back to bytes so the adapter can advance its data pointer; e.g. 2048 samples
  // consumed give 4096 bytes.
  consumed = outArgs.numInSamples * static_cast<int>(sizeof(INT_PCM));
  outBytes = outArgs.numOutBytes;
  return 0;
}

}  // namespace vantrel
