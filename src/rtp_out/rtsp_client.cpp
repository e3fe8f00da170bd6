/*
 * Drives the push client's RTSP exchange over one control socket. Connect resolves the server and
 * starts a non-blocking connect; then Options, Announce, Setup and Play each send one request and
 * read its answer, and after a failure the caller reads lastError and FailureDetail. Every request
 * goes through SendRequest, which records its method and whether it carried credentials. Every
 * answer goes through ReadResponse, which feeds the received bytes to the shared message reader
 * and mirrors them in fed_, so a failed read can tell how far the answer got. cseq_ advances once
 * per request, Announce fills the Digest state that later steps reuse, and setup_ holds the
 * session id that Play and Teardown need.
 */
#include "rtp_out/rtsp_client.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "core/log.hpp"
#include "core/net_address.hpp"
#include "core/result_codes.hpp"
#include "core/socket_util.hpp"
#include "core/text_codec.hpp"
#include "core/wait_any.hpp"
#include "rtp_out/rtsp_auth.hpp"

namespace vantrel {

namespace {
constexpr const char* kLog = "rtp";
}  // namespace

RtspClient::RtspClient(StopSignal& stopEvent) : stopEvent_(stopEvent) {}

RtspClient::~RtspClient() { ShutdownAndClose(control_); }

// Closes the connection and clears the request state, the Digest credentials, the session and the
// reader, so the next OPTIONS goes out with CSeq 1.
void RtspClient::ResetClient() {
  ShutdownAndClose(control_);
  cseq_ = 0;
  channel_ = 0;
  serverAddress_.clear();
  url_.clear();
  description_.clear();
  user_.clear();
  password_.clear();
  realm_.clear();
  nonce_.clear();
  transportLine_.clear();
  setup_ = SetupResult{};
  playing_ = false;
  offeredForm_.reset();
  reader_ = RtspMessageReader(RtspMessageReader::Limits{kResponseLimit, 65536, 64});
  fed_.clear();
}

// --- sends and receives --------------------------------------------------------

IoResult RtspClient::Send(const void* data, int length, int timeoutMs) {
  if (!control_) return IoResult::Failed();
  const IoResult r = SendBytes(control_.get(), data, length, timeoutMs, &stopEvent_, &interruptEvent_);
  // A stop or Release sets AbortedEvent, so SendRequest can tell a deliberate cut from a broken
  // connection.
  if (r.status == IoStatus::kStopped || r.status == IoStatus::kInterrupted) abortedEvent_.Set();
  return r;
}

int RtspClient::SendAll(const void* data, int length, int timeoutMs) {
  const IoResult r = Send(data, length, timeoutMs);
  if (r.ok()) return r.bytes;
  // A done send gives its byte count, a failed result gives -1, and anything else (a stop or
  // Release) gives 0.
  return r.failed() ? kFail : 0;
}

bool RtspClient::ConnectionLost() {
  if (peerClosed_) return true;
  if (!control_) return true;
  // The poll has a zero timeout: when nothing is readable and no error is flagged, the connection
  // counts as alive.
  pollfd p{control_.get(), POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  if ((p.revents & (POLLERR | POLLHUP)) != 0) return true;
  char c;
  // Peeks one byte without consuming it: 0 means an orderly close, a reset or broken pipe means
  // the peer is gone, and pending data leaves the connection alive.
  const ssize_t n = ::recv(control_.get(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE));
}

// --- client ------------------------------------------------------------------------

int RtspClient::Connect(const std::string& server, int port, const std::string& path, int sendBufferBytes,
                        bool createSocket) {
  playing_ = false;
  port_ = port;
  path_ = path;
  // A fresh reader drops any bytes left from an earlier connection.
  reader_ = RtspMessageReader(RtspMessageReader::Limits{kResponseLimit, 65536, 64});
  fed_.clear();
  NetAddress address;
  std::string error;
  // The lookup runs on a helper thread, so a stop cuts a slow one short.
  if (ResolveHost(server, static_cast<std::uint16_t>(port), address, error, &stopEvent_, nullptr) !=
      LookupResult::kFound) {
    // Drops the old control socket, so no stale connection stays open while the name cannot be
    // resolved.
    if (createSocket) ShutdownAndClose(control_);
    // The session tries again every second while it waits for the
    // connection; one warning per attempt is enough.
    const std::string text = "cannot resolve \"" + server + "\" (" + error + ")";
    if (unresolvedWarned_) {
      LogDebug(kLog, text);
    } else {
      LogWarn(kLog, text);
      unresolvedWarned_ = true;
    }
    return kFail;
  }
  // With createSocket false the existing socket is kept and only the URL is refreshed; if there is
  // no socket, the call fails after setting the URL.
  if (createSocket) {
    ShutdownAndClose(control_);
    control_ = CreateStreamSocket(address.family, sendBufferBytes);
    if (!control_) {
      ResetClient();
      lastError_ = "ERROR: socket\n";
      LogWarn(kLog, "cannot create the control socket: " + ErrnoText(errno));
      return kFail;
    }
    const int one = 1;
    if (::setsockopt(control_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
      ResetClient();
      lastError_ = "ERROR: setsockopt(SO_REUSEADDR)\n";
      return kFail;
    }
  }
  serverAddress_ = HostText(address);
  const std::string urlHost = address.family == AF_INET6 ? "[" + serverAddress_ + "]" : serverAddress_;
  url_ = "rtsp://" + urlHost + ":" + std::to_string(port) + "/" + path;
  if (!control_) return kFail;
  const int started = StartConnect(control_.get(), address);
  if (started == kFail) LogInfo(kLog, "connect to " + AddressText(address) + " failed: " + ErrnoText(errno));
  return started;
}

bool RtspClient::IsConnected() {
  if (!control_) return false;
  // A connect on loopback completes within a moment: give it that.
  WaitAny({WaitItem::ForSocket(control_.get(), POLLOUT)}, 1);
  return PollConnectState(control_.get()) == ConnectState::kConnected;
}

bool RtspClient::ConnectFailed() { return PollConnectState(control_.get()) == ConnectState::kFailed; }

std::string RtspClient::Authorization(const char* method) const {
  // Stays empty until Announce holds both a challenge and credentials; the uri is always the base
  // URL.
  return DigestAuthorizationLine(method, user_, password_, realm_, nonce_, url_);
}

int RtspClient::ReadResponse() {
  peerClosed_ = false;
  responseUnreadable_ = false;
  response_.clear();
  using Clock = std::chrono::steady_clock;
  // One limit for the whole answer: a server that trickles bytes cannot hold
  // the step longer than one that says nothing.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeouts_.receiveMs);
  for (;;) {
    RtspMessage message;
    std::string why;
    const RtspMessageReader::Result result = reader_.Next(message, why);
    if (result == RtspMessageReader::Result::kMessage) {
      // Keeps in fed_ only the bytes the reader still buffers: with 120 bytes fed and 20 left
      // after the message, the first 100 are erased.
      fed_.erase(0, fed_.size() - reader_.Buffered());
      // Reports and media from the server may come before the answer.
      if (message.kind == RtspMessage::Kind::kInterleaved) continue;
      response_ = std::move(message.head);
      return 1;
    }
    if (result == RtspMessageReader::Result::kBad) {
      // A head that never ends within the limit fails the step as it always
      // did; one that ended but is no RTSP response has no status to read.
      const std::size_t end = std::min(fed_.find("\n\n"), fed_.find("\n\r\n"));
      const bool headEnded = end != std::string::npos && end < kResponseLimit;
      fed_.clear();
      LogDebug(kLog, "answer to " + requestMethod_ + " not read: " + why);
      if (!headEnded) {
        failureDetail_ = "answer to " + requestMethod_ + " longer than " + std::to_string(kResponseLimit) + " bytes";
        return 0;
      }
      responseUnreadable_ = true;
      lastError_ = "no response code";
      failureDetail_ = "unreadable answer to " + requestMethod_ + " (" + why + ")";
      return 0;
    }
    if (!control_) {
      ResponseNotRead("no connection");
      return 0;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Wait indices are 0 for stop, 1 for interrupt (both abort) and 2 for a readable socket; a
    // spent deadline skips the wait.
    const int which = left <= 0 ? kWaitTimeout
                                : WaitAny({WaitItem::ForEvent(stopEvent_), WaitItem::ForEvent(interruptEvent_),
                                           WaitItem::ForSocket(control_.get(), POLLIN)},
                                          static_cast<int>(left));
    if (which == kWaitTimeout) {
      ResponseNotRead("timeout");
      return 0;
    }
    if (which == 0 || which == 1) {
      abortedEvent_.Set();
      ResponseNotRead("stopped");
      return 0;
    }
    char chunk[4096];
    const ssize_t n = ::recv(control_.get(), chunk, sizeof chunk, 0);
    if (n > 0) {
      const std::string_view bytes(chunk, static_cast<std::size_t>(n));
      reader_.Feed(bytes);
      fed_.append(bytes);
      continue;
    }
    // Interrupted or spurious wake-ups retry against the same deadline.
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    const int err = n == 0 ? 0 : errno;
    // Only a close or a reset marks the peer as gone; StartStep reports that as a refusal.
    peerClosed_ = n == 0 || err == ECONNRESET || err == EPIPE;
    ResponseNotRead(n == 0 ? "closed" : "error", err);
    return 0;
  }
}

void RtspClient::ResponseNotRead(const char* why, int err) {
  // What was left unread says how far the answer got; the texts are those of
  // a reader that reads the frame's parts and the head one by one.
  const std::string_view pending = std::string_view(fed_).substr(fed_.size() - reader_.Buffered());
  // Nothing pending means no byte of a new message had arrived.
  if (pending.empty()) {
    lastError_ = "ERROR: Fail to read $\n";
  } else if (pending[0] == '$') {
    // An interleaved frame starts with '$', a channel byte and a two-byte length, so 1 byte left
    // lacks the channel and 2 or 3 bytes lack the size.
    lastError_ = pending.size() == 1  ? "ERROR: Fail to read interleaved packet streamChannelId\n"
                 : pending.size() < 4 ? "ERROR: Fail to read interleaved packet size\n"
                                      : "ERROR: Fail to read interleaved packet\n";
  } else {
    lastError_ = "RTSP response was truncated\n";
  }
  const std::string reason = why;
  const std::string method = requestMethod_.empty() ? std::string("the request") : requestMethod_;
  if (reason == "timeout") {
    // Whole seconds, e.g. 10000 ms reads as 10 s.
    failureDetail_ = "no complete answer to " + method + " within " + std::to_string(timeouts_.receiveMs / 1000) + " s";
  } else if (reason == "stopped") {
    failureDetail_ = "stopped while waiting for the answer to " + method;
  } else if (reason == "no connection") {
    failureDetail_ = "no connection";
  } else {
    // Pending bytes that start a head, not a '$' frame, mean the server had begun its answer.
    const bool startedAnswer = !pending.empty() && pending[0] != '$';
    failureDetail_ = std::string(startedAnswer ? "the server closed the connection during its answer to "
                                               : "the server closed the connection without an answer to ") +
                     method;
    if (err != 0) failureDetail_ += " (" + ErrnoText(err) + ")";
  }
  LogDebug(kLog, "answer not read: " + failureDetail_);
}

void RtspClient::Refused(int status) {
  const auto lines = SplitResponseLines(response_);
  const std::string statusLine = lines.empty() ? std::string() : std::string(lines[0]);
  // A 401 after credentials were sent means wrong credentials; before that, with a known realm and
  // missing credentials, it means the server asks for them.
  if (status == 401 && credentialsSent_) {
    failureDetail_ = "refused: wrong user name or password";
  } else if (status == 401 && (user_.empty() || password_.empty()) && !realm_.empty()) {
    failureDetail_ = "refused: the server wants a user name and password (\"" + statusLine + "\")";
  } else {
    failureDetail_ = "refused: \"" + statusLine + "\"";
  }
  LogInfo(kLog, requestMethod_ + " refused: " + statusLine);
}

bool RtspClient::SendRequest(const std::string& request, const char* sendError) {
  // The method is the request's first word, e.g. ANNOUNCE, and is used in later details and log
  // lines.
  requestMethod_ = request.substr(0, request.find(' '));
  // Looks for the header only at the start of a line, right after a CR LF.
  credentialsSent_ = request.find("\r\nAuthorization: ") != std::string::npos;
  const int length = static_cast<int>(request.size());
  if (SendAll(request.data(), length, timeouts_.sendMs) < length) {
    lastError_ = sendError;
    // AbortedEvent, set by Send on a stop or Release, separates a deliberate cut from a broken
    // connection.
    failureDetail_ = abortedEvent_.Wait(0) ? "stopped while sending " + requestMethod_
                                           : "the connection broke while sending " + requestMethod_;
    return false;
  }
  return true;
}

int RtspClient::Options() {
  // Cleared first, so a failed or listless answer leaves no offer from an earlier call.
  offeredForm_.reset();
  failureDetail_.clear();
  ++cseq_;
  if (!SendRequest(BuildOptionsRequest(url_, cseq_), "ERROR: Fail to send OPTIONS\n")) return kFail;
  if (ReadResponse() == 0) return kFail;
  const auto lines = SplitResponseLines(response_);
  const auto status = lines.empty() ? std::nullopt : ParseStatusCode(lines[0]);
  LogDebug(kLog, "OPTIONS answered " + (lines.empty() ? std::string() : std::string(lines[0])));
  // A refusal still counts as an answer; OfferedPushForm then stays empty.
  if (status != 200) return kOk;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    constexpr std::string_view kPublic = "Public:";
    // Checks the length first so the prefix test never reads past a short line; only the first
    // Public line is used.
    if (lines[i].size() < kPublic.size() || !StartsWithNoCase(lines[i], kPublic)) continue;
    const std::string_view list = lines[i].substr(kPublic.size());
    offeredForm_ = PublicOffers(list, "RECORD") ? PushForm::kRecord : PushForm::kReceive;
    LogInfo(kLog, "the server offers" + std::string(list));
    break;
  }
  return kOk;
}

bool RtspClient::AnnounceOnce() {
  answerUnusable_ = false;
  // On the first attempt the credentials are empty, so the request goes out without Authorization.
  const std::string authorization = Authorization("ANNOUNCE");
  ++cseq_;
  if (!SendRequest(BuildAnnounceRequest(url_, cseq_, authorization, description_), "ERROR: Fail to announce\n"))
    return false;
  if (ReadResponse() == 0) {
    answerUnusable_ = responseUnreadable_;
    return false;
  }
  const auto lines = SplitResponseLines(response_);
  const auto status = lines.empty() ? std::nullopt : ParseStatusCode(lines[0]);
  if (!status) {
    lastError_ = "no response code";
    failureDetail_ = "answer to ANNOUNCE without a status";
    answerUnusable_ = true;
    return false;
  }
  LogDebug(kLog, "ANNOUNCE answered " + std::to_string(*status));
  if (*status == 401) {
    for (std::size_t i = 1; i < lines.size(); ++i) {
      // ParseDigestChallenge fills realm_ and nonce_ from the first usable challenge line; Refused
      // then reports either a request for credentials or, after the retry, wrong ones.
      if (ParseDigestChallenge(lines[i], realm_, nonce_)) {
        Refused(401);
        return false;
      }
    }
    lastError_ = "ERROR: Unable to handle ANNOUCE response\n";
    failureDetail_ = "refused: \"" + std::string(lines[0]) + "\" without a Digest challenge";
    answerUnusable_ = true;
    return false;
  }
  return true;
}

int RtspClient::Announce(const std::string& user, const std::string& password, const std::string& description) {
  description_ = description;
  user_.clear();
  password_.clear();
  realm_.clear();
  nonce_.clear();
  failureDetail_.clear();
  // The first try goes without credentials, which a server that needs none accepts.
  if (AnnounceOnce()) return kOk;
  // A captured challenge allows exactly one retry with the given credentials; a second failure
  // clears them, so nothing stale is sent later.
  if (!realm_.empty() && !nonce_.empty()) {
    user_ = user;
    password_ = password;
    if (AnnounceOnce()) return kOk;
    user_.clear();
    password_.clear();
    realm_.clear();
    nonce_.clear();
    return kFail;
  }
  // A more telling text from the exchange (no status code, an unusable
  // challenge) stays; any other failure reads as a missing challenge.
  if (!answerUnusable_) lastError_ = "ERROR: nonce or realm is empty.\n";
  return kFail;
}

std::optional<std::vector<std::string_view>> RtspClient::StartStep(const std::string& request, const char* sendError,
                                                                   const char* readError, const char* refusedError) {
  startRefused_ = false;
  failureDetail_.clear();
  ++cseq_;
  if (!SendRequest(request, sendError)) {
    // A send that fails because the connection is lost counts as a refusal by the server.
    startRefused_ = ConnectionLost();
    return std::nullopt;
  }
  if (ReadResponse() == 0) {
    // An answer that came but is no response keeps its own text.
    if (readError != nullptr && !responseUnreadable_) lastError_ = readError;
    // Only a closed connection counts as a refusal here; a time-out or a stop does not.
    startRefused_ = peerClosed_;
    return std::nullopt;
  }
  std::vector<std::string_view> lines = SplitResponseLines(response_);
  const auto status = lines.empty() ? std::nullopt : ParseStatusCode(lines[0]);
  if (!status) {
    lastError_ = "no response code";
    failureDetail_ = "answer to " + requestMethod_ + " without a status";
    return std::nullopt;
  }
  if (*status != 200) {
    lastError_ = refusedError;
    startRefused_ = true;
    Refused(*status);
    return std::nullopt;
  }
  return lines;
}

int RtspClient::Setup() {
  const std::string authorization = Authorization("SETUP");
  // The transport line is built once and reused on a repeated SETUP, so channel_ advances by two
  // only for the first one.
  if (transportLine_.empty()) {
    transportLine_ = BuildTransportLine(channel_, pushForm_);
    channel_ += 2;
  }
  // cseq_ + 1 is computed before StartStep increments cseq_, so the request carries the value
  // cseq_ then holds.
  const auto lines =
      StartStep(BuildSetupRequest(url_, cseq_ + 1, transportLine_, authorization),
                "ERROR: Fail to SetupMediaSubSession\n", nullptr, "ERROR: cannot handle SETUP response\n");
  if (!lines) return kFail;
  setup_ = SetupResult{};
  for (std::size_t i = 1; i < lines->size(); ++i) {
    // Each header line is tried as Session first, and otherwise as Transport.
    if (!ParseSessionLine((*lines)[i], setup_.sessionId)) ParseTransport((*lines)[i], setup_.transport);
  }
  if (setup_.sessionId.empty()) {
    lastError_ = "ERROR: Session ID not found in SETUP response\n";
    failureDetail_ = "answer to SETUP without a session";
    return kFail;
  }
  return kOk;
}

int RtspClient::Play() {
  if (setup_.sessionId.empty()) {
    startRefused_ = false;
    lastError_ = "Error: session is not yet created\n";
    failureDetail_ = "no session to start";
    return kFail;
  }
  // Both start methods use the same Digest header form; only the method name changes the hash.
  const std::string authorization = Authorization(pushForm_ == PushForm::kRecord ? "RECORD" : "PLAY");
  const auto lines =
      StartStep(BuildStartRequest(pushForm_, url_, cseq_ + 1, setup_.sessionId, authorization),
                "ERROR: Fail to PlayMediaSubsession\n", "ERROR: Fail to read PlayMediaSubsession response\n",
                "ERROR: cannot handle PLAY response\n");
  if (!lines) return kFail;
  for (std::size_t i = 1; i < lines->size(); ++i) {
    // Only the first line that parses as RTP-Info is kept.
    if (ParseRtpInfo((*lines)[i], setup_.rtpInfo)) break;
  }
  playing_ = true;
  return kOk;
}

bool RtspClient::Teardown() {
  if (setup_.sessionId.empty()) {
    lastError_ = "Error: session is not yet created\n";
    return false;
  }
  const std::string authorization = Authorization("TEARDOWN");
  // Teardown increments cseq_ itself because it does not go through StartStep.
  ++cseq_;
  // The answer is not read: servers answer 501 or nothing, and closing the
  // connection ends the push either way.
  return SendRequest(BuildTeardownRequest(url_, cseq_, setup_.sessionId, authorization),
                     "ERROR: Fail to TeardownMediaSubsession\n");
}

void RtspClient::DrainIncoming() {
  // Servers send receiver reports (and keep-alive answers) on the connection;
  // nothing here needs them, but left unread they would fill the receive
  // window until the server's sends stall. Bounded, so a flooding server
  // cannot hold the session thread.
  std::array<std::uint8_t, 65536> scratch;
  // At most 64 reads of 64 KiB each, so 4 MiB per call; a would-block, a close or an error ends it
  // early.
  for (int round = 0; round < 64 && control_; ++round) {
    const ssize_t n = ::recv(control_.get(), scratch.data(), scratch.size(), MSG_DONTWAIT);
    if (n <= 0) break;
  }
}

}  // namespace vantrel
