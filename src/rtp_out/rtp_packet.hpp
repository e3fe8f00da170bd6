#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantrel {

// The RTP and RTCP wire formats of the RTP outputs, as functions of bytes:
// the fixed RTP header, the MPEG4-GENERIC (RFC 3640, AAC-hbr) and MP4A-LATM
// (RFC 3016, cpresent=0) payloads, RTSP interleaved framing, and the RTCP
// sender report, source description and goodbye. No sockets here.

inline constexpr std::uint8_t kRtpPayloadType = 96;
inline constexpr std::size_t kRtpHeaderSize = 12;
inline constexpr std::size_t kAuHeaderSize = 4;  // AU-headers-length plus one AU header
inline constexpr std::size_t kInterleavedHeaderSize = 4;
inline constexpr std::size_t kMaxAccessUnit = 8192;
// One AU size must fit the 13 bits of the AU header.
inline constexpr std::size_t kMaxGenericAccessUnit = 8191;
inline constexpr std::size_t kSenderReportSize = 28;
inline constexpr std::size_t kGoodbyeSize = 8;
inline constexpr std::size_t kMaxTitleBytes = 100;
inline constexpr std::size_t kMaxSourceDescriptionSize = 112;
inline constexpr std::uint8_t kRtpChannel = 0;
inline constexpr std::uint8_t kRtcpChannel = 1;
// Seconds between the NTP epoch (1900) and the Unix epoch (1970).
inline constexpr std::uint64_t kNtpUnixOffset = 2208988800ULL;

// Wall-clock time with millisecond resolution.
struct WallClock {
  std::int64_t unixSeconds = 0;
  int milliseconds = 0;
};
WallClock WallClockNow();

struct NtpTime {
  std::uint32_t seconds = 0;
  std::uint32_t fraction = 0;
};
NtpTime ToNtp(const WallClock& clock);
// The RTP timestamp that belongs to the wall clock:
// clockRate * s + round(clockRate * us / 10^6) + initialTimestamp, mod 2^32.
std::uint32_t RtpTimeAt(const WallClock& clock, std::uint32_t clockRate, std::uint32_t initialTimestamp);

// Sequence number, timestamps and SSRC of one RTP stream. The first packet
// carries sequence 1 and the initial timestamp; every packet advances the
// timestamp by the increment (PCM frames per access unit).
class RtpStreamState {
 public:
  RtpStreamState(std::uint32_t ssrc, std::uint32_t initialTimestamp)
      : ssrc_(ssrc), initialTimestamp_(initialTimestamp), currentTimestamp_(initialTimestamp) {}
  // Draws SSRC and initial timestamp from the random source (may throw
  // RandomSourceError).
  static RtpStreamState Random();

  // Writes the 12-byte header of the next packet and advances the state.
  void WriteHeader(std::uint8_t* out);
  void SetTimestampIncrement(std::uint32_t n) { timestampIncrement_ = n; }

  std::uint16_t sequence() const { return sequence_; }
  std::uint32_t ssrc() const { return ssrc_; }
  std::uint32_t initialTimestamp() const { return initialTimestamp_; }
  std::uint32_t currentTimestamp() const { return currentTimestamp_; }
  std::uint32_t timestampIncrement() const { return timestampIncrement_; }

 private:
  std::uint16_t sequence_ = 0;
  std::uint32_t ssrc_;
  std::uint32_t initialTimestamp_;
  std::uint32_t currentTimestamp_;
  std::uint32_t timestampIncrement_ = 0;
};

// One RTP stream as its sender keeps it, whichever way its packets leave
// (interleaved on an RTSP connection, UDP to players, a multicast group):
// the header state, the clock and bit rates, and the counters its sender
// reports carry. No sockets; the session thread alone writes it.
struct RtpSender {
  explicit RtpSender(const RtpStreamState& state) : stream(state) {}
  RtpStreamState stream;
  std::uint32_t clockRate = 0;
  std::uint32_t bitRate = 0;
  std::uint32_t packetCount = 0;
  std::uint32_t octetCount = 0;

  void Count(std::size_t payloadBytes) {
    ++packetCount;
    octetCount += static_cast<std::uint32_t>(payloadBytes);
  }
  // The 28-byte sender report of this stream's own counters at now.
  void BuildReport(std::uint8_t* out, const WallClock& now) const;
};

void PutU16(std::uint8_t* out, std::uint16_t v);
void PutU32(std::uint8_t* out, std::uint32_t v);
std::uint16_t GetU16(const std::uint8_t* in);
std::uint32_t GetU32(const std::uint8_t* in);

// Writes the RTP header: 0x80, 0xE0 (marker on every packet, type 96),
// sequence, timestamp, SSRC.
void WriteRtpHeader(std::uint8_t* out, std::uint16_t sequence, std::uint32_t timestamp, std::uint32_t ssrc);
// Writes AU-headers-length 0x0010 and the AU header (size << 3, index 0).
void WriteAuHeader(std::uint8_t* out, std::size_t auSize);
// Writes '$', channel, 16-bit length.
void WriteInterleavedHeader(std::uint8_t* out, std::uint8_t channel, std::size_t length);

// Whole RTP packets into out; the result is the packet size (16 + n for the
// generic payload, 12 + n for LATM), or 0 when the unit is too large.
std::size_t BuildGenericPacket(RtpStreamState& stream, const std::uint8_t* unit, std::size_t n, std::uint8_t* out);
std::size_t BuildLatmPacket(RtpStreamState& stream, const std::uint8_t* unit, std::size_t n, std::uint8_t* out);

// The 28-byte sender report without report blocks.
void BuildSenderReport(std::uint8_t* out, std::uint32_t ssrc, const WallClock& clock, std::uint32_t clockRate,
                       std::uint32_t initialTimestamp, std::uint32_t packetCount, std::uint32_t octetCount);
// A source description with one NOTE item carrying the first 100 bytes of
// the title; returns its size (12 for an empty title, 112 at most). out must
// hold kMaxSourceDescriptionSize bytes.
std::size_t BuildSourceDescription(std::uint8_t* out, std::uint32_t ssrc, std::string_view title);
// The 8-byte goodbye for one source.
void BuildGoodbye(std::uint8_t* out, std::uint32_t ssrc);

// Seconds between sender reports: floor(max(5, 28 / (bitRate / 32))), which
// is 5 for every bit rate the encoder offers.
int ReportPeriod(std::uint32_t bitRate);
// The multicast output's period: the same, plus the lowest bit of a random
// byte (5 or 6 seconds in practice).
int ReportPeriodWithJitter(std::uint32_t bitRate, std::uint8_t randomByte);

}  // namespace vantrel
