#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/event.hpp"
#include "core/io_result.hpp"
#include "core/output_sink.hpp"
#include "core/unique_fd.hpp"
#include "rtp_out/listener_table.hpp"
#include "rtp_out/player_fan_out.hpp"
#include "rtp_out/rtp_packet.hpp"
#include "rtp_out/rtsp_client.hpp"
#include "rtp_out/rtsp_message.hpp"
#include "rtp_out/rtsp_protocol.hpp"
#include "rtp_out/sdp_builder.hpp"
#include "rtp_out/server_request.hpp"

namespace vantrel {

class RtspServer;

// The RTP output of the RTSP methods: packetises access units and sends them
// with RTCP sender reports, either interleaved on the RTSP connection to a
// remote server (client mode, method 0) or as UDP datagrams to every
// listener of the internal server (server mode, method 1). Two variants
// differ in payload format: GenericRtpSession (MPEG4-GENERIC) and
// LatmRtpSession (MP4A-LATM).
//
// Threads: the session thread makes every call of the client and of the
// OutputSink (Connect ... Play, WriteFrame, Tick, SendTitle, Close, Release),
// so the control socket is never used by two threads. In server mode the
// internal server runs its own thread; the listener table is shared with it
// under its tableLock.
//
// Stop: every send and receive waits on the session's stop event (borrowed
// at construction) and on interruptEvent (set by Release); either ends the
// wait at once and sets abortedEvent, after which Close sends no TEARDOWN.
//
// Construction draws random bytes and throws RandomSourceError when none are
// available.
class RtpSession : public OutputSink {
 public:
  using Timeouts = RtspClient::Timeouts;
  struct MediaPorts {
    std::uint16_t track1Rtp = 0, track1Rtcp = 0, track2Rtp = 0, track2Rtcp = 0;
  };
  using SetupResult = RtspClient::SetupResult;

  explicit RtpSession(StopSignal& stopEvent);
  ~RtpSession() override;
  RtpSession(const RtpSession&) = delete;
  RtpSession& operator=(const RtpSession&) = delete;

  virtual PayloadFormat Format() const = 0;
  // The announced description (rebuilt on every Announce).
  virtual std::string BuildSdp(const SdpStream& stream) = 0;

  // --- client mode (method 0): the RTSP client below, and the sender's rates
  int Connect(const std::string& server, int port, const std::string& path, int sendBufferBytes,
              bool createSocket = true) {
    return client_.Connect(server, port, path, sendBufferBytes, createSocket);
  }
  bool IsConnected() { return client_.IsConnected(); }
  bool ConnectFailed() { return client_.ConnectFailed(); }
  int Options() { return client_.Options(); }
  std::optional<PushForm> OfferedPushForm() const { return client_.OfferedPushForm(); }
  // Sets the stream's rates and announces its description (BuildSdp).
  int Announce(const std::string& user, const std::string& password, const std::string& name,
               const std::string& description, std::uint32_t rate, int channels, std::uint32_t bitRate,
               const std::string& config);
  int Setup() { return client_.Setup(); }
  int Play() { return client_.Play(); }
  bool Teardown() { return client_.Teardown(); }
  int ReadResponse() { return client_.ReadResponse(); }
  void SetPushForm(PushForm form) { client_.SetPushForm(form); }
  bool StartRefused() const { return client_.StartRefused(); }
  const std::string& lastError() const { return client_.lastError(); }
  const std::string& FailureDetail() const { return client_.FailureDetail(); }
  const std::string& requestUrl() const { return client_.requestUrl(); }
  const std::string& serverAddress() const { return client_.serverAddress(); }
  const std::string& description() const { return client_.description(); }
  const std::string& response() const { return client_.response(); }
  const SetupResult& setupResult() const { return client_.setupResult(); }
  unsigned cseq() const { return client_.cseq(); }
  bool playing() const { return client_.playing(); }
  RtspClient& Client() { return client_; }

  // --- server mode (internal server) ----------------------------------------
  // Switches WriteFrame and Tick to UDP fan-out to the listener table.
  void EnterServerMode(std::uint32_t clockRate, std::uint32_t bitRate);
  bool serverMode() const { return serverMode_; }
  // Four UDP sockets on any address in two adjacent pairs (even RTP port,
  // odd RTCP port). 0, or -1 on any failure.
  int OpenMediaSockets();
  MediaPorts mediaPorts() const {
    const auto& p = fanOut_.Ports();
    return MediaPorts{p[0], p[1], p[2], p[3]};
  }
  ListenerTable& Listeners() { return fanOut_.Listeners(); }
  // Starts the internal server (rtp_session_server.cpp): server mode, the
  // server description, the media sockets, then the RTSP listener. The port
  // it listens on, or -1.
  int StartServer(const ServerConfig& config);
  // Ends the internal server and closes its connections (Release does it).
  void StopServer();
  // The running internal server, or null.
  RtspServer* server() { return server_.get(); }
  // Tests listen on loopback only; the program listens on every address.
  void SetServerBindAddress(in_addr address) { serverBindAddress_ = address; }

  // --- stream ----------------------------------------------------------------
  void SetSamplesPerBuffer(std::uint32_t n) { sender_.stream.SetTimestampIncrement(n); }
  int ReportPeriod(int /*unused*/ = 0) const { return ::vantrel::ReportPeriod(sender_.bitRate); }
  void SetRates(std::uint32_t clockRate, std::uint32_t bitRate) {
    sender_.clockRate = clockRate;
    sender_.bitRate = bitRate;
  }
  const RtpStreamState& stream() const { return sender_.stream; }
  std::uint32_t packetCount() const { return sender_.packetCount; }
  std::uint32_t octetCount() const { return sender_.octetCount; }

  // --- OutputSink --------------------------------------------------------------
  // Client mode: TEARDOWN when playing and no wait was aborted.
  void Close() override;
  void SendTitle(const std::string& text) override;
  // Interrupts any wait and ends the internal server; the owner then deletes.
  void Release() override;

  int SendAll(const void* data, int length, int timeoutMs) { return client_.SendAll(data, length, timeoutMs); }
  IoResult Send(const void* data, int length, int timeoutMs) { return client_.Send(data, length, timeoutMs); }
  Event& InterruptEvent() { return client_.InterruptEvent(); }
  Event& AbortedEvent() { return client_.AbortedEvent(); }
  void SetTimeouts(const Timeouts& t) { client_.SetTimeouts(t); }

 protected:
  // The variants' WriteFrame and Tick. Client mode: the send's result.
  // Server mode: Done(bytes) of the last datagram sent, Done(0) when no
  // listener got one, Failed when the last send failed.
  IoResult WritePacket(const std::uint8_t* data, int length);
  void SendReports(bool withSourceDescription);
  int track1RtcpSocket() const { return fanOut_.RtcpSocket(); }

 private:
  RtspClient client_;
  RtpSender sender_;  // the stream: header state, rates, report counters
  std::string title_;
  bool titleChanged_ = false;
  bool serverMode_ = false;

  // server
  PlayerFanOut fanOut_;
  in_addr serverBindAddress_{htonl(INADDR_ANY)};
  // Declared after the table it serves, so it ends first.
  std::unique_ptr<RtspServer> server_;

  // 4 interleaved + 16 RTP/AU header bytes + the largest unit.
  std::array<std::uint8_t, kInterleavedHeaderSize + kRtpHeaderSize + kAuHeaderSize + kMaxAccessUnit> packet_{};
  std::array<std::uint8_t, kInterleavedHeaderSize + kSenderReportSize + kMaxSourceDescriptionSize> report_{};
};

// MPEG4-GENERIC (RFC 3640, AAC-hbr): one AU header per packet.
class GenericRtpSession : public RtpSession {
 public:
  explicit GenericRtpSession(StopSignal& stopEvent);
  ~GenericRtpSession() override;
  PayloadFormat Format() const override { return PayloadFormat::kGeneric; }
  std::string BuildSdp(const SdpStream& stream) override;
  IoResult WriteFrame(const std::uint8_t* data, int length) override;
  // Sender report, plus the title as a source description when it changed.
  void Tick() override;
};

// MP4A-LATM (RFC 3016, cpresent=0): the AudioMuxElement as it comes.
class LatmRtpSession : public RtpSession {
 public:
  explicit LatmRtpSession(StopSignal& stopEvent);
  ~LatmRtpSession() override;
  PayloadFormat Format() const override { return PayloadFormat::kLatm; }
  std::string BuildSdp(const SdpStream& stream) override;
  // Server mode gives Done(0) whatever the sends gave.
  IoResult WriteFrame(const std::uint8_t* data, int length) override;
  void Tick() override;
};

// The variant for the encoder's transport type (2: LATM, else generic).
// Throws RandomSourceError when no random bytes are available.
std::unique_ptr<RtpSession> CreateRtpSession(bool latm, StopSignal& stopEvent);

}  // namespace vantrel
