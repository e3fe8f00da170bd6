#pragma once

#include <fdk-aac/aacenc_lib.h>

#include <memory>
#include <string>

#include "pipeline/aac_codec.hpp"

namespace vantrel {

// AacCodec over the Fraunhofer FDK AAC encoder library.
//
// Mapping onto the library:
// - codec and channel mode choose the object type: AAC-LC (2), HE-AAC with
//   SBR (5), or HE-AAC v2 with parametric stereo (29) for channel mode 4
//   (stereo input, one coded channel plus PS).
// - transport 0 is ADTS, 2 LATM AudioMuxElements with the StreamMuxConfig out
//   of band, 4 raw access units. For 2 and 4 SBR/PS is signalled explicitly
//   and hierarchically in the configuration, so a decoder reading the
//   configuration opens at the full output rate (and in stereo for PS) rather
//   than at the core rate; ADTS cannot carry it and stays implicit.
// - quality level 2 (the highest level the session asks for) switches on the
//   library's afterburner, its only quality-versus-CPU knob; lower levels
//   leave it off.
// - voice optimisation: the library has no speech tuning for these object
//   types. For AAC-LC we narrow the coded bandwidth to the speech band so the
//   bits go where a voice has its energy; with SBR the library fixes the core
//   bandwidth itself and the flag has no effect.
// - bitrate mode is constant bitrate; one encode call with GetInputSize bytes
//   gives at most one access unit.
// Session thread only.
class FdkAacCodec : public AacCodec {
 public:
  // Upper edge of the coded band for AAC-LC with voice optimisation.
  static constexpr int kVoiceBandwidthHz = 7000;

  FdkAacCodec() = default;
  ~FdkAacCodec() override;

  int Open(int sampleRate, int channels, int inputFlag) override;
  int SetParameters(const EncodingParams& params) override;
  int SetTransportType(int type) override;
  int GetSpecificConfig(std::uint8_t* buffer, int capacity, int& bits, int flag) override;
  int SetQuality(int level) override;
  int GetInputSize(int& bytes) override;
  int Encode(const std::uint8_t* input, int inputBytes, int& consumed, std::uint8_t* output, int& outBytes) override;

 private:
  struct Closer {
    void operator()(AACENCODER* h) const {
      HANDLE_AACENCODER handle = h;
      aacEncClose(&handle);
    }
  };
  // Applies the staged settings; the library checks them only here.
  int Apply();

  std::unique_ptr<AACENCODER, Closer> handle_;
  int channels_ = 0;
  int sampleRate_ = 0;
};

}  // namespace vantrel
