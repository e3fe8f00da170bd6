/*
 * Encodes the RTP and RTCP wire formats into caller-supplied buffers, with every multi-byte field
 * big-endian through PutU16 and PutU32. RtpStreamState hands out sequence and timestamp:
 * WriteHeader increments the sequence before writing and advances the timestamp after it, so the
 * packet builders must run once per access unit, in order. A sender report takes its NTP time and
 * its RTP time from one WallClock, so both describe the same instant. The period helpers turn a
 * bit rate into whole seconds between reports.
 */
#include "rtp_out/rtp_packet.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/random_source.hpp"

namespace vantrel {

WallClock WallClockNow() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return WallClock{ms / 1000, static_cast<int>(ms % 1000)};
}

NtpTime ToNtp(const WallClock& clock) {
  NtpTime t;
  // The sum wraps modulo 2^32 in the cast.
  t.seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(clock.unixSeconds) + kNtpUnixOffset);
  const double us = static_cast<double>(clock.milliseconds) * 1000.0;
  // The fraction is microseconds times 2^32/10^6, rounded. Example: 500 ms gives 500000 *
  // 4294.967296 = 2147483648, which is half of 2^32.
  t.fraction = static_cast<std::uint32_t>(std::floor(us * 4294.967296 + 0.5));
  return t;
}

// Example: clockRate 48000 and 250 ms give us = 250000, exact = 12000 and part = 12000. whole can
// exceed 32 bits; the final cast reduces the sum modulo 2^32.
std::uint32_t RtpTimeAt(const WallClock& clock, std::uint32_t clockRate, std::uint32_t initialTimestamp) {
  const std::uint64_t whole = static_cast<std::uint64_t>(clockRate) * static_cast<std::uint64_t>(clock.unixSeconds);
  const double us = static_cast<double>(clock.milliseconds) * 1000.0;
  const double exact = static_cast<double>(clockRate) * us / 1000000.0;
  // Non-negative, so adding a half and truncating rounds half up.
  // NOLINTNEXTLINE(bugprone-incorrect-roundings)
  const auto part = static_cast<std::uint64_t>(exact + 0.5);
  return static_cast<std::uint32_t>(whole + part + initialTimestamp);
}

RtpStreamState RtpStreamState::Random() {
  RandomSource random;
  std::uint32_t values[2];
  // The first value becomes the SSRC and the second the initial timestamp.
  random.fill(values, sizeof values);
  return RtpStreamState(values[0], values[1]);
}

void RtpStreamState::WriteHeader(std::uint8_t* out) {
  // The sequence starts at 0, so the first packet carries 1. The uint16_t wraps from 65535 to 0.
  ++sequence_;
  WriteRtpHeader(out, sequence_, currentTimestamp_, ssrc_);
  // The timestamp advances after writing, so the first packet carries the initial timestamp and
  // currentTimestamp is always the next packet's value.
  currentTimestamp_ += timestampIncrement_;
}

void PutU16(std::uint8_t* out, std::uint16_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 8);
  out[1] = static_cast<std::uint8_t>(v);
}

void PutU32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

std::uint16_t GetU16(const std::uint8_t* in) { return static_cast<std::uint16_t>((in[0] << 8) | in[1]); }

std::uint32_t GetU32(const std::uint8_t* in) {
  return (static_cast<std::uint32_t>(in[0]) << 24) | (static_cast<std::uint32_t>(in[1]) << 16) |
         (static_cast<std::uint32_t>(in[2]) << 8) | in[3];
}

void WriteRtpHeader(std::uint8_t* out, std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc) {
  // 0x80 is version 2 with no padding, extension or CSRCs. Byte 1 ORs the marker bit onto payload
  // type 96, giving 0xE0.
  out[0] = 0x80;
  out[1] = 0x80 | kRtpPayloadType;
  PutU16(out + 2, sequence);
  PutU32(out + 4, timestamp);
  PutU32(out + 8, ssrc);
}

// An AU-headers-length of 16 bits announces one AU header, which holds a 13-bit size followed by a
// 3-bit index of 0. Example: auSize 371 gives 0x0B and 0x98, which is 371 << 3 = 2968.
void WriteAuHeader(std::uint8_t* out, std::size_t auSize) {
  out[0] = 0x00;
  out[1] = 0x10;
  out[2] = static_cast<std::uint8_t>(auSize >> 5);
  out[3] = static_cast<std::uint8_t>((auSize << 3) & 0xFF);
}

void WriteInterleavedHeader(std::uint8_t* out, std::uint8_t channel, std::size_t length) {
  out[0] = '$';
  out[1] = channel;
  PutU16(out + 2, static_cast<std::uint16_t>(length));
}

std::size_t BuildGenericPacket(RtpStreamState& stream, const std::uint8_t* unit, std::size_t n, std::uint8_t* out) {
  // Rejection happens before WriteHeader, so a unit that is too large does not advance the
  // sequence or the timestamp.
  if (n > kMaxGenericAccessUnit) return 0;
  stream.WriteHeader(out);
  WriteAuHeader(out + kRtpHeaderSize, n);
  if (n > 0) std::memcpy(out + kRtpHeaderSize + kAuHeaderSize, unit, n);
  return kRtpHeaderSize + kAuHeaderSize + n;
}

std::size_t BuildLatmPacket(RtpStreamState& stream, const std::uint8_t* unit, std::size_t n, std::uint8_t* out) {
  if (n > kMaxAccessUnit) return 0;
  stream.WriteHeader(out);
  if (n > 0) std::memcpy(out + kRtpHeaderSize, unit, n);
  return kRtpHeaderSize + n;
}

void BuildSenderReport(std::uint8_t* out, std::uint32_t ssrc, const WallClock& clock, std::uint32_t clockRate,
                       std::uint32_t initialTimestamp, std::uint32_t packetCount, std::uint32_t octetCount) {
  const NtpTime ntp = ToNtp(clock);
  // Version 2, zero report blocks, type 200, and length 6, which is 7 words minus one, for 28
  // bytes.
  PutU32(out, 0x80C80006u);
  PutU32(out + 4, ssrc);
  PutU32(out + 8, ntp.seconds);
  PutU32(out + 12, ntp.fraction);
  PutU32(out + 16, RtpTimeAt(clock, clockRate, initialTimestamp));
  PutU32(out + 20, packetCount);
  PutU32(out + 24, octetCount);
}

std::size_t BuildSourceDescription(std::uint8_t* out, std::uint32_t ssrc, std::string_view title) {
  const std::size_t n = std::min(title.size(), kMaxTitleBytes);
  // Example: with title length n = 0, 10 bytes of header, SSRC and item header round down to 8,
  // plus 4 gives 12. With n = 5, 15 bytes become 16. With n = 100, the total is 112. The memset
  // supplies the zero that ends the item list and the padding.
  const std::size_t total = ((n + 10) & ~static_cast<std::size_t>(3)) + 4;
  std::memset(out, 0, total);
  // Type 202 with one chunk. The length field is total / 4 - 1; for example n = 5 gives 3.
  PutU32(out, 0x81CA0000u | static_cast<std::uint32_t>((n + 10) >> 2));
  PutU32(out + 4, ssrc);
  out[8] = 7;  // NOTE
  out[9] = static_cast<std::uint8_t>(n);
  if (n > 0) std::memcpy(out + 10, title.data(), n);
  return total;
}

void BuildGoodbye(std::uint8_t* out, std::uint32_t ssrc) {
  // Type 203 with one source and length 1, for 8 bytes.
  PutU32(out, 0x81CB0001u);
  PutU32(out + 4, ssrc);
}

namespace {
double BasePeriod(std::uint32_t bitRate) {
  // A zero rate would divide by zero; an hour is as long as anything waits.
  if (bitRate == 0) return 3600.0;
  // 28 / (bitRate / 32) equals 896 / bitRate, so 128000 gives 0.007, which is raised to the
  // 5-second floor.
  return std::min(3600.0, std::max(5.0, 28.0 / (static_cast<double>(bitRate) * 0.03125)));
}
}  // namespace

int ReportPeriod(std::uint32_t bitRate) { return static_cast<int>(std::floor(BasePeriod(bitRate))); }

int ReportPeriodWithJitter(std::uint32_t bitRate, std::uint8_t randomByte) {
  // Adds the random byte's low bit, then truncates, so a 5-second base becomes 5 or 6.
  return static_cast<int>(BasePeriod(bitRate) + (randomByte & 1));
}

void RtpSender::BuildReport(std::uint8_t* out, const WallClock& now) const {
  BuildSenderReport(out, stream.ssrc(), now, clockRate, stream.initialTimestamp(), packetCount, octetCount);
}

}  // namespace vantrel
