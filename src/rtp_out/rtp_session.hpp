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
  struct Timeouts {
    int sendMs = 15000;     // every send on the control connection
    int receiveMs = 10000;  // every read of a response
  };
  struct MediaPorts {
    std::uint16_t track1Rtp = 0, track1Rtcp = 0, track2Rtp = 0, track2Rtcp = 0;
  };
  struct SetupResult {
    std::string sessionId;
    TransportInfo transport;
    RtpInfo rtpInfo;
  };

  explicit RtpSession(StopSignal& stopEvent);
  ~RtpSession() override;
  RtpSession(const RtpSession&) = delete;
  RtpSession& operator=(const RtpSession&) = delete;

  virtual PayloadFormat Format() const = 0;
  // The announced description (rebuilt on every Announce).
  virtual std::string BuildSdp(const SdpStream& stream) = 0;

  // --- client mode -----------------------------------------------------------
  // Creates the control socket (when createSocket), resolves the server and
  // starts a non-blocking connect: 0 connected at once, 10035 in progress,
  // -1 on failure (lastError says which).
  int Connect(const std::string& server, int port, const std::string& path, int sendBufferBytes,
              bool createSocket = true);
  // True once the connection is established (1 ms writability test).
  bool IsConnected();
  // True when the connect started by Connect has failed for good (refused,
  // unreachable), so a caller may start a new one instead of waiting.
  bool ConnectFailed();
  // OPTIONS: asks the server which methods it offers. 0 when it answered
  // (any status; OfferedPushForm then says what its Public list allows), -1
  // when no answer came (lastError and FailureDetail say why).
  int Options();
  // The push form the server's OPTIONS answer allows: kRecord when its Public
  // list names RECORD, kReceive when the list leaves RECORD out, nothing when
  // there was no list.
  std::optional<PushForm> OfferedPushForm() const { return offeredForm_; }
  // ANNOUNCE, answering one Digest challenge. 0 on success, -1 on failure.
  int Announce(const std::string& user, const std::string& password, const std::string& name,
               const std::string& description, std::uint32_t rate, int channels, std::uint32_t bitRate,
               const std::string& config);
  int Setup();
  // PLAY, or RECORD when the record form is in use. 0 on success.
  int Play();
  // Sends TEARDOWN without reading an answer; true when sent completely.
  bool Teardown();
  // Reads the next response off the connection (interleaved frames before it
  // are skipped, its content is consumed) and keeps its head in response();
  // non-zero on success.
  int ReadResponse();

  // The push form for SETUP and the start request; kReceive unless set.
  void SetPushForm(PushForm form) { pushForm_ = form; }
  PushForm pushForm() const { return pushForm_; }
  // True when the server refused SETUP or the start request: a status other
  // than 200, or the connection closed under the request.
  bool StartRefused() const { return startRefused_; }

  const std::string& lastError() const { return lastError_; }
  // Why the last step failed, in words for the operator ("refused: wrong
  // user name or password", the server's status line, "the server closed the
  // connection without a reply to SETUP"); empty after a success.
  const std::string& FailureDetail() const { return failureDetail_; }
  const std::string& requestUrl() const { return url_; }
  const std::string& serverAddress() const { return serverAddress_; }
  const std::string& description() const { return description_; }
  const std::string& response() const { return response_; }
  const SetupResult& setupResult() const { return setup_; }
  unsigned cseq() const { return cseq_; }
  bool playing() const { return playing_; }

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
  int IsOpen() override { return 1; }
  int SendTitle(const std::string& text) override;
  // Interrupts any wait and ends the internal server; the owner then deletes.
  void Release() override;

  // One send on the control socket: the byte count, 0 when a stop request or
  // Release cut it short (abortedEvent set), -1 on failure or time-out.
  int SendAll(const void* data, int length, int timeoutMs);
  // The same as a typed result (Done, Stopped, Interrupted, Failed).
  IoResult Send(const void* data, int length, int timeoutMs);
  // Exactly length bytes within the receive limit: length, 0 on a stop
  // request (abortedEvent set) or length <= 0, -1 otherwise.
  int ReceiveExact(std::uint8_t* buffer, int length);

  Event& InterruptEvent() { return interruptEvent_; }
  Event& AbortedEvent() { return abortedEvent_; }
  StopSignal& SessionStopEvent() { return stopEvent_; }
  void SetTimeouts(const Timeouts& t) { timeouts_ = t; }

 protected:
  // The variants' WriteFrame and Tick. Client mode: the send's result.
  // Server mode: Done(bytes) of the last datagram sent, Done(0) when no
  // listener got one, Failed when the last send failed.
  IoResult WritePacket(const std::uint8_t* data, int length);
  void SendReports(bool withSourceDescription);
  int track1RtpSocket() const { return fanOut_.RtpSocket(); }
  int track1RtcpSocket() const { return fanOut_.RtcpSocket(); }

 private:
  // One ANNOUNCE request and its response; true when it succeeded.
  bool AnnounceOnce();
  std::string Authorization(const char* method) const;
  // Sends a request and reads its response; the status code, or nullopt with
  // lastError set.
  bool SendRequest(const std::string& request, const char* sendError);
  // One step of the start-up (SETUP, PLAY or RECORD): sends the request
  // (built with the next CSeq), reads the answer and returns its lines when
  // the status is 200; otherwise nothing, with lastError (the texts given
  // for a failed send, a failed read, a refusal) and the detail set.
  std::optional<std::vector<std::string_view>> StartStep(const std::string& request, const char* sendError,
                                                         const char* readError, const char* refusedError);
  // Sets lastError and the detail for a response that could not be read.
  void ResponseNotRead(const char* why, int err = 0);
  // Judges a status other than the one wanted: the detail for the operator.
  void Refused(int status);
  bool ConnectionLost();
  // Reads and drops whatever the server sent since the last report.
  void DrainIncoming();
  void ResetClient();

  StopSignal& stopEvent_;
  Event interruptEvent_{true};
  Event abortedEvent_{true};
  Timeouts timeouts_;

  RtpSender sender_;  // the stream: header state, rates, report counters
  std::string title_;
  bool titleChanged_ = false;
  bool serverMode_ = false;

  // client
  UniqueFd control_;
  int port_ = 0;
  std::string path_;
  std::string serverAddress_;
  std::string url_;
  std::string description_;
  std::string user_, password_, realm_, nonce_;
  std::string transportLine_;
  unsigned cseq_ = 0;
  int channel_ = 0;
  SetupResult setup_;
  bool playing_ = false;
  bool unresolvedWarned_ = false;  // the failed lookup was logged as a warning
  bool peerClosed_ = false;
  bool startRefused_ = false;
  bool answerUnusable_ = false;  // the last ANNOUNCE answer had no status or no usable challenge
  PushForm pushForm_ = PushForm::kReceive;
  std::optional<PushForm> offeredForm_;
  // Responses are read with the shared reader; fed_ keeps the bytes it has not
  // yet taken, so a failed read can say how far the answer got.
  RtspMessageReader reader_{RtspMessageReader::Limits{kResponseLimit, 65536, 64}};
  std::string fed_;
  std::string requestMethod_;        // of the request whose answer is awaited
  bool responseUnreadable_ = false;  // the answer came but is no RTSP response
  bool credentialsSent_ = false;     // the last request carried our credentials
  std::string response_;
  std::string lastError_;
  std::string failureDetail_;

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
