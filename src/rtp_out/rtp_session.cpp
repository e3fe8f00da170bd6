#include "rtp_out/rtp_session.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "core/log.hpp"
#include "core/result_codes.hpp"
#include "core/socket_util.hpp"
#include "core/wait_any.hpp"
#include "rtp_out/rtsp_auth.hpp"
#include "rtp_out/rtsp_server.hpp"

namespace vantrel {

namespace {
constexpr const char* kLog = "rtp";
}  // namespace

RtpSession::RtpSession(StopSignal& stopEvent) : stopEvent_(stopEvent), stream_(RtpStreamState::Random()) {}

RtpSession::~RtpSession() {
  StopServer();
  ShutdownAndClose(control_);
}

void RtpSession::ResetClient() {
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
}

// --- sends and receives --------------------------------------------------------

IoResult RtpSession::Send(const void* data, int length, int timeoutMs) {
  if (!control_) return IoResult::Failed();
  const IoResult r = SendBytes(control_.get(), data, length, timeoutMs, &stopEvent_, &interruptEvent_);
  if (r.status == IoStatus::kStopped || r.status == IoStatus::kInterrupted) abortedEvent_.Set();
  return r;
}

int RtpSession::SendAll(const void* data, int length, int timeoutMs) {
  const IoResult r = Send(data, length, timeoutMs);
  if (r.ok()) return r.bytes;
  return r.failed() ? kFail : 0;
}

int RtpSession::ReceiveExact(std::uint8_t* buffer, int length) {
  if (length <= 0) return 0;
  if (!control_) return kFail;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeouts_.receiveMs);
  int got = 0;
  while (got < length) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int which = WaitAny({WaitItem::ForEvent(stopEvent_), WaitItem::ForEvent(interruptEvent_),
                               WaitItem::ForSocket(control_.get(), POLLIN)},
                              left > 0 ? static_cast<int>(left) : 0);
    if (which == kWaitTimeout) return kFail;
    if (which == 0) {
      abortedEvent_.Set();
      return 0;
    }
    if (which == 1) {
      abortedEvent_.Set();
      return 0;
    }
    const ssize_t n = ::recv(control_.get(), buffer + got, static_cast<std::size_t>(length - got), 0);
    if (n > 0) {
      got += static_cast<int>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    peerClosed_ = n == 0 || errno == ECONNRESET || errno == EPIPE;
    return kFail;
  }
  return length;
}

bool RtpSession::ConnectionLost() {
  if (peerClosed_) return true;
  if (!control_) return true;
  pollfd p{control_.get(), POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  if ((p.revents & (POLLERR | POLLHUP)) != 0) return true;
  char c;
  const ssize_t n = ::recv(control_.get(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && (errno == ECONNRESET || errno == EPIPE));
}

// --- client ------------------------------------------------------------------------

int RtpSession::Connect(const std::string& server, int port, const std::string& path, int sendBufferBytes,
                        bool createSocket) {
  playing_ = false;
  port_ = port;
  path_ = path;
  if (createSocket) {
    ShutdownAndClose(control_);
    control_ = CreateTcpSocket(sendBufferBytes);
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
  in_addr address{};
  // The lookup runs on a helper thread, so a stop cuts a slow one short.
  if (ResolveIPv4(server, address, &stopEvent_, nullptr) != LookupResult::kFound) {
    // The session tries again every second while it waits for the
    // connection; one warning per attempt is enough.
    const std::string text = "cannot resolve \"" + server + "\"";
    if (unresolvedWarned_) {
      LogDebug(kLog, text);
    } else {
      LogWarn(kLog, text);
      unresolvedWarned_ = true;
    }
    return kFail;
  }
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  serverAddress_ = text;
  url_ = "rtsp://" + serverAddress_ + ":" + std::to_string(port) + "/" + path;
  if (!control_) return kFail;
  return StartConnect(control_.get(), address, static_cast<std::uint16_t>(port));
}

bool RtpSession::IsConnected() { return IsSocketConnected(control_.get(), 1); }

bool RtpSession::ConnectFailed() { return SocketHasFailed(control_.get()); }

std::string RtpSession::Authorization(const char* method) const {
  return DigestAuthorizationLine(method, user_, password_, realm_, nonce_, url_);
}

int RtpSession::ReadResponse() {
  peerClosed_ = false;
  std::string error;
  const bool ok = ReadResponseBlock([this](std::uint8_t* buffer, int length) { return ReceiveExact(buffer, length); },
                                    response_, error);
  if (!ok) {
    if (!error.empty()) lastError_ = error;
    LogDebug(kLog, "response not read: " + (error.empty() ? std::string("longer than the limit") : error));
  }
  return ok ? 1 : 0;
}

bool RtpSession::SendRequest(const std::string& request, const char* sendError) {
  const int length = static_cast<int>(request.size());
  if (SendAll(request.data(), length, timeouts_.sendMs) < length) {
    lastError_ = sendError;
    return false;
  }
  return true;
}

bool RtpSession::AnnounceOnce() {
  answerUnusable_ = false;
  const std::string authorization = Authorization("ANNOUNCE");
  ++cseq_;
  if (!SendRequest(BuildAnnounceRequest(url_, cseq_, authorization, description_), "ERROR: Fail to announce\n"))
    return false;
  if (ReadResponse() == 0) return false;
  const auto lines = SplitResponseLines(response_);
  const auto status = lines.empty() ? std::nullopt : ParseStatusCode(lines[0]);
  if (!status) {
    lastError_ = "no response code";
    answerUnusable_ = true;
    return false;
  }
  LogDebug(kLog, "ANNOUNCE answered " + std::to_string(*status));
  if (*status == 401) {
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (ParseDigestChallenge(lines[i], realm_, nonce_)) return false;
    }
    lastError_ = "ERROR: Unable to handle ANNOUCE response\n";
    answerUnusable_ = true;
    return false;
  }
  return true;
}

int RtpSession::Announce(const std::string& user, const std::string& password, const std::string& name,
                         const std::string& description, std::uint32_t rate, int channels, std::uint32_t bitRate,
                         const std::string& config) {
  clockRate_ = rate;
  bitRate_ = bitRate;
  description_ = BuildSdp(SdpStream{name, description, rate, channels, config});
  user_.clear();
  password_.clear();
  realm_.clear();
  nonce_.clear();
  if (AnnounceOnce()) return kOk;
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

int RtpSession::Setup() {
  startRefused_ = false;
  const std::string authorization = Authorization("SETUP");
  if (transportLine_.empty()) {
    transportLine_ = BuildTransportLine(channel_, pushForm_);
    channel_ += 2;
  }
  ++cseq_;
  if (!SendRequest(BuildSetupRequest(url_, cseq_, transportLine_, authorization),
                   "ERROR: Fail to SetupMediaSubSession\n")) {
    startRefused_ = ConnectionLost();
    return kFail;
  }
  if (ReadResponse() == 0) {
    startRefused_ = peerClosed_;
    return kFail;
  }
  const auto lines = SplitResponseLines(response_);
  const auto status = lines.empty() ? std::nullopt : ParseStatusCode(lines[0]);
  if (!status) {
    lastError_ = "no response code";
    return kFail;
  }
  if (*status != 200) {
    lastError_ = "ERROR: cannot handle SETUP response\n";
    startRefused_ = true;
    LogInfo(kLog, "SETUP refused: " + std::string(lines[0]));
    return kFail;
  }
  setup_ = SetupResult{};
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (!ParseSessionLine(lines[i], setup_.sessionId)) ParseTransport(lines[i], setup_.transport);
  }
  if (setup_.sessionId.empty()) {
    lastError_ = "ERROR: Session ID not found in SETUP response\n";
    return kFail;
  }
  return kOk;
}

int RtpSession::Play() {
  startRefused_ = false;
  if (setup_.sessionId.empty()) {
    lastError_ = "Error: session is not yet created\n";
    return kFail;
  }
  const bool record = pushForm_ == PushForm::kRecord;
  const std::string authorization = Authorization(record ? "RECORD" : "PLAY");
  ++cseq_;
  if (!SendRequest(BuildStartRequest(pushForm_, url_, cseq_, setup_.sessionId, authorization),
                   "ERROR: Fail to PlayMediaSubsession\n")) {
    startRefused_ = ConnectionLost();
    return kFail;
  }
  if (ReadResponse() == 0) {
    lastError_ = "ERROR: Fail to read PlayMediaSubsession response\n";
    startRefused_ = peerClosed_;
    return kFail;
  }
  const auto lines = SplitResponseLines(response_);
  const auto status = lines.empty() ? std::nullopt : ParseStatusCode(lines[0]);
  if (!status) {
    lastError_ = "no response code";
    return kFail;
  }
  if (*status != 200) {
    lastError_ = "ERROR: cannot handle PLAY response\n";
    startRefused_ = true;
    LogInfo(kLog, std::string(record ? "RECORD" : "PLAY") + " refused: " + std::string(lines[0]));
    return kFail;
  }
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (ParseRtpInfo(lines[i], setup_.rtpInfo)) break;
  }
  playing_ = true;
  return kOk;
}

bool RtpSession::Teardown() {
  if (setup_.sessionId.empty()) {
    lastError_ = "Error: session is not yet created\n";
    return false;
  }
  const std::string authorization = Authorization("TEARDOWN");
  ++cseq_;
  // The answer is not read: servers answer 501 or nothing, and closing the
  // connection ends the push either way.
  return SendRequest(BuildTeardownRequest(url_, cseq_, setup_.sessionId, authorization),
                     "ERROR: Fail to TeardownMediaSubsession\n");
}

// --- server mode ------------------------------------------------------------------

void RtpSession::EnterServerMode(std::uint32_t clockRate, std::uint32_t bitRate) {
  clockRate_ = clockRate;
  bitRate_ = bitRate;
  serverMode_ = true;
}

int RtpSession::OpenMediaSockets() { return fanOut_.OpenMediaSockets(); }

// --- stream ------------------------------------------------------------------------

IoResult RtpSession::WritePacket(const std::uint8_t* data, int length) {
  if (length < 0 || (length > 0 && data == nullptr)) return IoResult::Failed();
  const auto n = static_cast<std::size_t>(length);
  std::uint8_t* rtp = packet_.data() + kInterleavedHeaderSize;
  const std::size_t size = Format() == PayloadFormat::kGeneric ? BuildGenericPacket(stream_, data, n, rtp)
                                                               : BuildLatmPacket(stream_, data, n, rtp);
  if (size == 0) {
    LogWarn(kLog, "access unit of " + std::to_string(n) + " bytes does not fit one packet");
    return IoResult::Failed();
  }
  if (!serverMode_) {
    WriteInterleavedHeader(packet_.data(), kRtpChannel, size);
    const IoResult r = Send(packet_.data(), static_cast<int>(size + kInterleavedHeaderSize), timeouts_.sendMs);
    ++packetCount_;
    octetCount_ += static_cast<std::uint32_t>(n);
    return r;
  }
  // Each player stands alone: one that cannot be reached is skipped or
  // dropped, never a reason to restart the stream for the others.
  fanOut_.SendPacket(rtp, size, static_cast<std::uint32_t>(n),
                     {static_cast<std::uint16_t>(stream_.sequence() + 1), stream_.currentTimestamp()});
  return IoResult::Done(static_cast<int>(size));
}

void RtpSession::DrainIncoming() {
  // Servers send receiver reports (and keep-alive answers) on the connection;
  // nothing here needs them, but left unread they would fill the receive
  // window until the server's sends stall. Bounded, so a flooding server
  // cannot hold the session thread.
  std::array<std::uint8_t, 65536> scratch;
  for (int round = 0; round < 64 && control_; ++round) {
    const ssize_t n = ::recv(control_.get(), scratch.data(), scratch.size(), MSG_DONTWAIT);
    if (n <= 0) break;
  }
}

void RtpSession::SendReports(bool withSourceDescription) {
  const WallClock now = WallClockNow();
  std::uint8_t* sr = report_.data() + kInterleavedHeaderSize;
  if (!serverMode_) {
    DrainIncoming();
    BuildSenderReport(sr, stream_.ssrc(), now, clockRate_, stream_.initialTimestamp(), packetCount_, octetCount_);
    std::size_t size = kSenderReportSize;
    if (withSourceDescription && titleChanged_) {
      size += BuildSourceDescription(sr + kSenderReportSize, stream_.ssrc(), title_);
      titleChanged_ = false;
    }
    WriteInterleavedHeader(report_.data(), kRtcpChannel, size);
    // Reports ignore send failures: the next WriteFrame finds a broken link.
    SendAll(report_.data(), static_cast<int>(size + kInterleavedHeaderSize), timeouts_.sendMs);
    return;
  }
  fanOut_.SendReports(sr, stream_.ssrc(), now, clockRate_, stream_.initialTimestamp());
}

int RtpSession::SendTitle(const std::string& text) {
  title_ = text;
  titleChanged_ = true;
  return 0;
}

void RtpSession::Close() {
  if (serverMode_) return;
  if (playing_ && !abortedEvent_.Wait(0)) Teardown();
}

void RtpSession::Release() {
  interruptEvent_.Set();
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
  return serverMode() ? IoResult::Done(0) : r;
}

void LatmRtpSession::Tick() { SendReports(false); }

std::unique_ptr<RtpSession> CreateRtpSession(bool latm, StopSignal& stopEvent) {
  if (latm) return std::make_unique<LatmRtpSession>(stopEvent);
  return std::make_unique<GenericRtpSession>(stopEvent);
}

}  // namespace vantrel
