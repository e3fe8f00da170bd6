#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vantrel {

// The encoding parameters the session hands to the encoder, as the settings
// builders fill them: channelMode 1 mono, 2 stereo, 4 parametric stereo;
// codec 2 AAC-LC, 1 HE-AAC (spectral band replication).
struct EncodingParams {
  int sampleRate = 44100;
  int channelMode = 2;
  int codec = 1;
  int bitrate = 32000;
  int voiceOptimize = 0;
};

inline constexpr int kCodecHeAac = 1;
inline constexpr int kCodecAacLc = 2;
inline constexpr int kChannelMono = 1;
inline constexpr int kChannelStereo = 2;
inline constexpr int kChannelParametricStereo = 4;

inline constexpr int kTransportAdts = 0;
inline constexpr int kTransportLatm = 2;
inline constexpr int kTransportRaw = 4;

// The encoder library operations EncoderAdapter relies on, one call each.
// Results are 0 for success. FdkAacCodec is the real one; tests substitute
// their own to reach failure paths the library never takes on its own.
// Session thread only.
class AacCodec {
 public:
  virtual ~AacCodec() = default;
  // inputFlag: 2 for 24-bit input, else 0.
  virtual int Open(int sampleRate, int channels, int inputFlag) = 0;
  virtual int SetParameters(const EncodingParams& params) = 0;
  virtual int SetTransportType(int type) = 0;
  // Writes the AudioSpecificConfig (flag 1) or StreamMuxConfig (flag 0) into
  // buffer, most significant bit first, and its length in bits.
  virtual int GetSpecificConfig(std::uint8_t* buffer, int capacity, int& bits, int flag) = 0;
  virtual int SetQuality(int level) = 0;
  virtual int GetInputSize(int& bytes) = 0;
  // Encodes from input; consumed gets the input bytes taken, outBytes holds
  // the output capacity on entry and the bytes produced on return.
  virtual int Encode(const std::uint8_t* input, int inputBytes, int& consumed, std::uint8_t* output, int& outBytes) = 0;
};

}  // namespace vantrel
