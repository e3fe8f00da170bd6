#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "core/output_sink.hpp"
#include "pipeline/aac_codec.hpp"

namespace vantrel {

// Drives one encoder instance for one start attempt of the session: opens and
// configures it, renders its configuration as hexadecimal text for the
// session descriptions, and turns each capture buffer into encoded chunks
// that go straight to the attached output, one WriteFrame per chunk.
// Created, used and deleted on the session thread.
class EncoderAdapter {
 public:
  static constexpr int kOutBufferBytes = 8192;
  static constexpr int kConfigBytes = 64;

  // Opens the encoder (input flag 2 for 24-bit samples, else 0). codec may be
  // null: the FDK library is used. IsOpen() tells whether opening worked.
  EncoderAdapter(int sampleRate, int channels, int bitsPerSample, OutputSink* sink,
                 std::unique_ptr<AacCodec> codec = nullptr);
  virtual ~EncoderAdapter();
  EncoderAdapter(const EncoderAdapter&) = delete;
  EncoderAdapter& operator=(const EncoderAdapter&) = delete;

  bool IsOpen() const { return open_; }
  bool SetParameters(const EncodingParams& params);
  // Sets the framing and builds ConfigHex (empty for ADTS).
  bool SetTransportType(int type);
  bool SetQuality(int level);
  bool GetInputSize(int& bytes);
  // Encodes one capture buffer. True when every chunk produced was accepted
  // by the sink (or there is no sink yet and the chunks were dropped).
  virtual bool Encode(const std::uint8_t* data, int byteCount);

  // Upper-case hexadecimal text of the AudioSpecificConfig (transport 4) or
  // StreamMuxConfig (transport 2), an even number of digits.
  const std::string& ConfigHex() const { return configHex_; }
  void SetSink(OutputSink* sink) { sink_ = sink; }
  OutputSink* Sink() const { return sink_; }

  // The hex rendering: bits rounded up to whole bytes, MSB first.
  static std::string ToHex(const std::uint8_t* config, int bits);

 private:
  std::unique_ptr<AacCodec> codec_;
  OutputSink* sink_;
  bool open_ = false;
  std::string configHex_;
  std::array<std::uint8_t, kOutBufferBytes> outBuffer_{};
};

}  // namespace vantrel
