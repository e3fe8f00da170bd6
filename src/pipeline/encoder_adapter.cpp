/*
 * Wraps an AacCodec so the session gets true/false results; once opening fails, every later call
 * returns false. SetTransportType fetches the codec's out-of-band configuration for raw and LATM
 * framing and keeps it as hex text. Encode loops the codec over one capture buffer and forwards
 * each chunk it produces to the sink from one fixed output buffer.
 */
#include "pipeline/encoder_adapter.hpp"

#include "pipeline/fdk_aac_codec.hpp"

namespace vantrel {

EncoderAdapter::EncoderAdapter(int sampleRate, int channels, int bitsPerSample, OutputSink* sink,
                               std::unique_ptr<AacCodec> codec)
    : codec_(codec ? std::move(codec) : std::make_unique<FdkAacCodec>()), sink_(sink) {
  open_ = codec_->Open(sampleRate, channels, bitsPerSample == 24 ? 2 : 0) == 0;
}

EncoderAdapter::~EncoderAdapter() = default;

bool EncoderAdapter::SetParameters(const EncodingParams& params) { return open_ && codec_->SetParameters(params) == 0; }

std::string EncoderAdapter::ToHex(const std::uint8_t* config, int bits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  // Example: 13 bits round up to 16, giving four digits; each 4-bit step takes the high nibble on
  // a byte boundary, otherwise the low one.
  const int rounded = (bits + 7) / 8 * 8;
  for (int offset = 0; offset < rounded; offset += 4) {
    const std::uint8_t byte = config[offset / 8];
    hex.push_back(kDigits[offset % 8 == 0 ? byte >> 4 : byte & 0x0F]);
  }
  return hex;
}

bool EncoderAdapter::SetTransportType(int type) {
  if (!open_ || codec_->SetTransportType(type) != 0) return false;
  // Cleared first, so ADTS or a failed fetch below leaves ConfigHex empty.
  configHex_.clear();
  if (type != kTransportRaw && type != kTransportLatm) return true;
  std::array<std::uint8_t, kConfigBytes> config{};
  int bits = 0;
  if (codec_->GetSpecificConfig(config.data(), kConfigBytes, bits, type == kTransportRaw ? 1 : 0) != 0) return false;
  // A bit count beyond the 64-byte buffer would make ToHex read past it.
  if (bits <= 0 || bits > kConfigBytes * 8) return false;
  configHex_ = ToHex(config.data(), bits);
  return true;
}

bool EncoderAdapter::SetQuality(int level) { return open_ && codec_->SetQuality(level) == 0; }

bool EncoderAdapter::GetInputSize(int& bytes) { return open_ && codec_->GetInputSize(bytes) == 0; }

bool EncoderAdapter::Encode(const std::uint8_t* data, int byteCount) {
  if (!open_) return false;
  for (;;) {
    int produced = kOutBufferBytes;
    int consumed = 0;
    if (codec_->Encode(data, byteCount, consumed, outBuffer_.data(), produced) != 0) return false;
    // Checked before advancing, so data and byteCount never move outside the caller's buffer.
    if (consumed < 0 || consumed > byteCount) return false;
    data += consumed;
    byteCount -= consumed;
    if (produced > 0 && sink_ && sink_->WriteFrame(outBuffer_.data(), produced).failed()) return false;
    if (byteCount == 0) return true;
    // An encoder that neither takes input nor gives output would spin here
    // for ever; treat it as failed so the session starts over.
    if (consumed == 0 && produced == 0) return false;
  }
}

}  // namespace vantrel
