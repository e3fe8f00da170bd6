#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"
#include "core/io_result.hpp"
#include "core/unique_fd.hpp"
#include "rtp_out/rtsp_message.hpp"
#include "rtp_out/rtsp_protocol.hpp"

namespace vantrel {

// The RTSP client of the push method: connects to the remote server, asks
// what it offers, announces the stream, sets up one track interleaved on the
// connection and starts it; afterwards its connection carries the
// interleaved RTP and RTCP the output sends through it.
//
// Threads: the session thread makes every call, so the control socket is
// never used by two threads.
//
// Stop: every send and receive waits on the session's stop event (borrowed
// at construction) and on InterruptEvent (set by the output's Release);
// either ends the wait at once and sets AbortedEvent, after which no
// TEARDOWN is sent.
class RtspClient {
 public:
  struct Timeouts {
    int sendMs = 15000;     // every send on the control connection
    int receiveMs = 10000;  // every read of a response
  };
  struct SetupResult {
    std::string sessionId;
    TransportInfo transport;
    RtpInfo rtpInfo;
  };

  explicit RtspClient(StopSignal& stopEvent);
  ~RtspClient();
  RtspClient(const RtspClient&) = delete;
  RtspClient& operator=(const RtspClient&) = delete;

  // Resolves the server (dotted IPv4, IPv6 literal or host name; a stop cuts
  // the lookup short), creates the control socket of its family (when
  // createSocket) and starts a non-blocking connect: 0 connected at once,
  // 10035 in progress, -1 on failure (logged; lastError names a socket
  // failure).
  int Connect(const std::string& server, int port, const std::string& path, int sendBufferBytes,
              bool createSocket = true);
  // True once the connection is established (waits up to 1 ms for it).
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
  // ANNOUNCE of description (SDP), answering one Digest challenge. 0 on
  // success, -1 on failure.
  int Announce(const std::string& user, const std::string& password, const std::string& description);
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

  // One send on the control socket: the byte count, 0 when a stop request or
  // Release cut it short (abortedEvent set), -1 on failure or time-out.
  int SendAll(const void* data, int length, int timeoutMs);
  // The same as a typed result (Done, Stopped, Interrupted, Failed).
  IoResult Send(const void* data, int length, int timeoutMs);

  Event& InterruptEvent() { return interruptEvent_; }
  Event& AbortedEvent() { return abortedEvent_; }
  void SetTimeouts(const Timeouts& t) { timeouts_ = t; }
  const Timeouts& timeouts() const { return timeouts_; }

  // Reads and drops whatever the server sent since the last report.
  void DrainIncoming();

 private:
  // One ANNOUNCE request and its response; true when it succeeded.
  bool AnnounceOnce();
  std::string Authorization(const char* method) const;
  // Sends a whole request; false with lastError (sendError) and the detail
  // set when a failure or a stop cut it short. The answer is read apart.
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
  void ResetClient();

  StopSignal& stopEvent_;
  Event interruptEvent_{true};
  Event abortedEvent_{true};
  Timeouts timeouts_;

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
};

}  // namespace vantrel
