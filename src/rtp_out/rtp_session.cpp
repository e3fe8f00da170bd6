/*
 * Packetises each access unit into packet_ and sends it one of two ways. In client mode it goes
 * interleaved on the RTSP client's connection; after EnterServerMode it goes through PlayerFanOut
 * to the internal server's listeners. Both packet_ and report_ keep 4 bytes in front of the RTP or
 * RTCP data, so the interleaved header is written in place and no copy is made. In client mode
 * sender_ counts units for its reports; in server mode each listener keeps its own counters. The
 * two variants differ in payload format, in whether Tick adds the title, and in what LATM's
 * WriteFrame returns in server mode.
 */
#include "rtp_out/rtp_session.hpp"

#include "core/log.hpp"
#include "core/result_codes.hpp"
#include "rtp_out/rtsp_server.hpp"

namespace vantrel {

namespace {
constexpr const char* kLog = "rtp";
}  // namespace

// The random SSRC and initial timestamp are drawn here, so construction itself can throw.
RtpSession::RtpSession(StopSignal& stopEvent) : client_(stopEvent), sender_(RtpStreamState::Random()) {}

RtpSession::~RtpSession() { StopServer(); }

int RtpSession::Announce(const std::string& user, const std::string& password, const std::string& name,
                         const std::string& description, std::uint32_t rate, int channels, std::uint32_t bitRate,
                         const std::string& config) {
  // The rates are stored before the SDP is sent, so later reports use them whatever ANNOUNCE
  // returns.
  sender_.clockRate = rate;
  sender_.bitRate = bitRate;
  return client_.Announce(user, password, BuildSdp(SdpStream{name, description, rate, channels, config}));
}

// --- server mode ------------------------------------------------------------------

void RtpSession::EnterServerMode(std::uint32_t clockRate, std::uint32_t bitRate) {
  // This only switches where packets go; the media sockets are opened separately.
  sender_.clockRate = clockRate;
  sender_.bitRate = bitRate;
  serverMode_ = true;
}

int RtpSession::OpenMediaSockets() { return fanOut_.OpenMediaSockets(); }

// --- stream ------------------------------------------------------------------------

IoResult RtpSession::WritePacket(const std::uint8_t* data, int length) {
  // A zero-length unit with null data is accepted, because the builders skip memcpy when n is 0.
  if (length < 0 || (length > 0 && data == nullptr)) return IoResult::Failed();
  const auto n = static_cast<std::size_t>(length);
  std::uint8_t* rtp = packet_.data() + kInterleavedHeaderSize;
  const std::size_t size = Format() == PayloadFormat::kGeneric ? BuildGenericPacket(sender_.stream, data, n, rtp)
                                                               : BuildLatmPacket(sender_.stream, data, n, rtp);
  // Size 0 means the unit was too large. The stream state is untouched, so the next packet keeps
  // the sequence.
  if (size == 0) {
    LogWarn(kLog, "access unit of " + std::to_string(n) + " bytes does not fit one packet");
    return IoResult::Failed();
  }
  if (!serverMode_) {
    WriteInterleavedHeader(packet_.data(), kRtpChannel, size);
    const IoResult r =
        client_.Send(packet_.data(), static_cast<int>(size + kInterleavedHeaderSize), client_.timeouts().sendMs);
    // Counting happens whatever the send returned, and counts the unit's bytes rather than the
    // packet's.
    sender_.Count(n);
    return r;
  }
  // Each player stands alone: one that cannot be reached is skipped or
  // dropped, never a reason to restart the stream for the others.
  fanOut_.SendPacket(rtp, size, static_cast<std::uint32_t>(n),
                     {static_cast<std::uint16_t>(sender_.stream.sequence() + 1), sender_.stream.currentTimestamp()});
  return IoResult::Done(static_cast<int>(size));
}

void RtpSession::SendReports(bool withSourceDescription) {
  const WallClock now = WallClockNow();
  std::uint8_t* sr = report_.data() + kInterleavedHeaderSize;
  if (!serverMode_) {
    client_.DrainIncoming();
    sender_.BuildReport(sr, now);
    std::size_t size = kSenderReportSize;
    // Only the generic variant asks for the description. The flag clears once the description is
    // built, so each title change goes out once.
    if (withSourceDescription && titleChanged_) {
      size += BuildSourceDescription(sr + kSenderReportSize, sender_.stream.ssrc(), title_);
      titleChanged_ = false;
    }
    WriteInterleavedHeader(report_.data(), kRtcpChannel, size);
    // Reports ignore send failures: the next WriteFrame finds a broken link.
    client_.SendAll(report_.data(), static_cast<int>(size + kInterleavedHeaderSize), client_.timeouts().sendMs);
    return;
  }
  // Server mode uses the listeners' counters, and the title is not sent this way.
  fanOut_.SendReports(sr, sender_.stream.ssrc(), now, sender_.clockRate, sender_.stream.initialTimestamp());
}

void RtpSession::SendTitle(const std::string& text) {
  title_ = text;
  titleChanged_ = true;
}

void RtpSession::Close() {
  if (serverMode_) return;
  // After an aborted wait no TEARDOWN is sent.
  if (client_.playing() && !client_.AbortedEvent().Wait(0)) client_.Teardown();
}

void RtpSession::Release() {
  // The interrupt is set first so any blocked client wait ends before the server and its sockets
  // go.
  client_.InterruptEvent().Set();
  StopServer();
  fanOut_.CloseSockets();
}

// --- variants -------------------------------------------------------------------------

GenericRtpSession::GenericRtpSession(StopSignal& stopEvent) : RtpSession(stopEvent) {}
GenericRtpSession::~GenericRtpSession() = default;

std::string GenericRtpSession::BuildSdp(const SdpStream& stream) {
  return BuildAnnounceSdp(PayloadFormat::kGeneric, serverAddress(), stream);
}

IoResult GenericRtpSession::WriteFrame(const std::uint8_t* data, int length) { return WritePacket(data, length); }

void GenericRtpSession::Tick() { SendReports(true); }

LatmRtpSession::LatmRtpSession(StopSignal& stopEvent) : RtpSession(stopEvent) {}
LatmRtpSession::~LatmRtpSession() = default;

std::string LatmRtpSession::BuildSdp(const SdpStream& stream) {
  return BuildAnnounceSdp(PayloadFormat::kLatm, serverAddress(), stream);
}

IoResult LatmRtpSession::WriteFrame(const std::uint8_t* data, int length) {
  const IoResult r = WritePacket(data, length);
  // In server mode any send result becomes Done(0).
  return serverMode() ? IoResult::Done(0) : r;
}

void LatmRtpSession::Tick() { SendReports(false); }

std::unique_ptr<RtpSession> CreateRtpSession(bool latm, StopSignal& stopEvent) {
  if (latm) return std::make_unique<LatmRtpSession>(stopEvent);
  return std::make_unique<GenericRtpSession>(stopEvent);
}

}  // namespace vantrel
