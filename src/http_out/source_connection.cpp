#include "http_out/source_connection.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string_view>

#include "core/exchange.hpp"
#include "core/log.hpp"
#include "core/result_codes.hpp"
#include "core/socket_util.hpp"
#include "core/wait_any.hpp"

namespace vantrel {

SourceConnection::SourceConnection(StopSignal& stopEvent) : stopEvent_(stopEvent) { worker_.Start(); }

// worker_, the last member, stops and joins the thread first.
SourceConnection::~SourceConnection() = default;

int SourceConnection::ConnectTo(const std::string& server, int port, int sendBufferBytes, std::uint16_t connectPort) {
  if (!usable_) return kSocketUnusable;
  serverHost_ = server;
  port_ = static_cast<std::uint16_t>(port);
  detail_.clear();
  connectStarted_ = false;
  connectFailed_ = false;
  tlsChannel_.reset();
  tlsAccepted_ = false;
  heldGroup_.clear();
  if (tls_.enabled && !tlsContext_) {
    std::string error;
    tlsContext_ = TlsContext::Create(tls_, error);
    if (!tlsContext_) {
      detail_ = error;
      LogWarn(LogName(), detail_);
      return kFail;
    }
  }
  NetAddress address;
  std::string error;
  // A stop or Release cuts a slow lookup short.
  if (ResolveHost(serverHost_, connectPort, address, error, &stopEvent_, &InterruptEvent()) != LookupResult::kFound) {
    detail_ = error;
    LogInfo(LogName(), detail_);
    return kFail;
  }
  peerText_ = AddressText(address);
  ShutdownAndClose(socket_);
  socket_ = CreateStreamSocket(address.family, sendBufferBytes);
  if (!socket_) {
    detail_ = "cannot create a socket: " + ErrnoText(errno);
    LogWarn(LogName(), detail_);
    return kFail;
  }
  const int started = StartConnect(socket_.get(), address);
  if (started == kFail) {
    detail_ = "connect to " + peerText_ + " failed: " + ErrnoText(errno);
    LogInfo(LogName(), detail_);
    return kFail;
  }
  connectStarted_ = true;
  LogDebug(LogName(), "connecting to " + peerText_);
  return started;
}

bool SourceConnection::IsConnected() { return PollConnect() == ConnectState::kConnected; }

ConnectState SourceConnection::PollConnect() {
  if (!connectStarted_ || !socket_) {
    if (detail_.empty()) detail_ = "no connection was started";
    return ConnectState::kFailed;
  }
  // The socket error is taken by the first look: a failure stays a failure.
  if (connectFailed_) return ConnectState::kFailed;
  int error = 0;
  const ConnectState state = PollConnectState(socket_.get(), &error);
  if (state == ConnectState::kFailed) {
    connectFailed_ = true;
    detail_ = error == ECONNREFUSED ? "connection refused by " + peerText_
                                    : "connect to " + peerText_ + " failed: " + ErrnoText(error);
    LogInfo(LogName(), detail_);
  }
  if (state != ConnectState::kConnected || !tls_.enabled) return state;
  // The TCP connection is made: the TLS handshake, one step per poll.
  if (!tlsChannel_) {
    tlsChannel_ = std::make_unique<TlsChannel>(tlsContext_, socket_.get(), serverHost_);
    LogDebug(LogName(), "TLS handshake with " + peerText_);
  }
  switch (tlsChannel_->Handshake()) {
    case TlsChannel::Step::kDone:
      if (!tlsAccepted_) LogDebug(LogName(), "TLS with " + peerText_ + ": the certificate passed its check");
      tlsAccepted_ = true;
      return ConnectState::kConnected;
    case TlsChannel::Step::kWait:
      return ConnectState::kPending;
    case TlsChannel::Step::kFailed:
      break;
  }
  connectFailed_ = true;
  detail_ = tlsChannel_->Error();
  LogInfo(LogName(), peerText_ + ": " + detail_);
  return ConnectState::kFailed;
}

IoResult SourceConnection::SendBytes(const void* data, int length, int timeoutMs, bool moreFollows) {
  if (tls_.enabled) {
    if (!tlsChannel_ || !tlsAccepted_) return IoResult::Failed();
    // Each TLS write is a record and a push of its own: the frames of a
    // group are held back and leave in one write with the group's last.
    if (moreFollows) {
      heldGroup_.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
      return IoResult::Done(length);
    }
    const void* out = data;
    int outLength = length;
    if (!heldGroup_.empty()) {
      heldGroup_.append(static_cast<const char*>(data), static_cast<std::size_t>(length));
      out = heldGroup_.data();
      outLength = static_cast<int>(heldGroup_.size());
    }
    bool timedOut = false;
    const IoResult r = tlsChannel_->Write(out, outLength, timeoutMs, &stopEvent_, &InterruptEvent(), &timedOut);
    heldGroup_.clear();
    if (timedOut) usable_ = false;
    if (r.failed()) LogInfo(LogName(), tlsChannel_->Error());
    return r.ok() ? IoResult::Done(length) : r;
  }
  bool pendingFailed = false;
  const IoResult r = ::vantrel::SendBytes(socket_.get(), data, length, timeoutMs, &stopEvent_, &InterruptEvent(),
                                          &pendingFailed, moreFollows);
  if (pendingFailed) usable_ = false;
  return r;
}

int SourceConnection::Authenticate(const std::string& password, const std::string& /*user*/) {
  password_ = password;
  const std::string line = password + "\r\n";
  if (SendBytes(line.data(), static_cast<int>(line.size()), timeouts_.sendMs).failed()) return kFail;
  return ReadLoginReply();
}

int SourceConnection::SendStreamInfo(const StreamParams& params) {
  return SendStreamInfo(params.streamName, params.description, params.webUrl, params.bitrate / 1000, params.genre,
                        params.isPublic != 0 ? 1 : 0, params.sampleRate, params.channels);
}

// Reads the reply header block byte by byte up to CR LF CR LF, the whole
// block within receiveMs: a server that trickles bytes cannot hold the
// handshake longer than one that says nothing. Returns 0 when complete, -1 on
// a stop, the time limit, a closed connection or overflow (the detail says
// which, with what arrived).
int SourceConnection::ReadReplyBlock() {
  replyBuffer_.Clear();
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeouts_.receiveMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      detail_ = "no complete reply within " + std::to_string(timeouts_.receiveMs / 1000) + " s";
      if (!replyBuffer_.Text().empty()) detail_ += " (got \"" + ReplyFirstLine(replyBuffer_.Text()) + "\")";
      return kFail;
    }
    // Bytes TLS already decrypted need no wait.
    if (!tlsChannel_ || !tlsChannel_->HasBuffered()) {
      const short events = tlsChannel_ && tlsChannel_->WantsWrite() ? POLLOUT : POLLIN;
      const int which = WaitAny({WaitItem::ForSocket(socket_.get(), events), WaitItem::ForEvent(stopEvent_),
                                 WaitItem::ForEvent(InterruptEvent())},
                                static_cast<int>(left));
      if (which == kWaitTimeout) continue;  // the limit is reported above
      if (which != 0) {
        detail_ = "stopped while waiting for the reply";
        return kFail;
      }
    }
    std::uint8_t byte = 0;
    const int n = ReadReplyByte(byte);
    if (n == -2) continue;
    if (n != 1) {
      const int error = n < 0 ? errno : 0;
      lastReadErrno_ = error;
      if (replyBuffer_.Text().empty()) {
        detail_ = "the server closed the connection without a reply";
      } else {
        detail_ = "the server closed the connection after \"" + ReplyFirstLine(replyBuffer_.Text()) + "\"";
      }
      if (n < 0) detail_ += " (" + (tlsChannel_ ? tlsChannel_->Error() : ErrnoText(error)) + ")";
      return kFail;
    }
    switch (replyBuffer_.Add(static_cast<char>(byte))) {
      case ReplyBlockReader::State::kComplete:
        return kOk;
      case ReplyBlockReader::State::kOverflow:
        detail_ = "reply header block too long (\"" + ReplyFirstLine(replyBuffer_.Text()) + "\")";
        return kFail;
      case ReplyBlockReader::State::kMore:
        break;
    }
  }
}

int SourceConnection::ReadReplyByte(std::uint8_t& byte) {
  if (tlsChannel_) return tlsChannel_->ReadSome(&byte, 1);
  ssize_t n;
  do {
    n = ::recv(socket_.get(), &byte, 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return -2;
  return static_cast<int>(n);
}

void SourceConnection::NoteTlsPort(int error) {
  if (tlsChannel_) return;
  // A TLS port answers a plain request with an alert, or resets it unread.
  if (LooksLikeTls(replyBuffer_.Text())) {
    detail_ = "the server speaks TLS on this port; use an https:// URL";
  } else if (replyBuffer_.Text().empty() && error == ECONNRESET) {
    detail_ += "; if this port speaks TLS, use an https:// URL";
  }
}

int SourceConnection::FinishReply(int verdict) {
  if (verdict == kOk) {
    detail_.clear();
    LogDebug(LogName(), "accepted: " + ReplyFirstLine(replyBuffer_.Text()));
    return kOk;
  }
  detail_ = "refused: \"" + ReplyFirstLine(replyBuffer_.Text()) + "\"";
  // A refusal often explains itself in a short body ("Mountpoint in use");
  // take what is already there, without waiting for more.
  std::uint8_t extra[512];
  const ssize_t n = tlsChannel_ ? tlsChannel_->ReadSome(extra, sizeof extra)
                                : ::recv(socket_.get(), extra, sizeof extra, MSG_DONTWAIT);
  if (n > 0) {
    const std::string why =
        ReplyBodyText(std::string_view(reinterpret_cast<const char*>(extra), static_cast<std::size_t>(n)));
    if (!why.empty()) detail_ += " (" + why + ")";
  }
  LogInfo(LogName(), detail_);
  return kRefused;
}

int SourceConnection::ReadOkReply() {
  lastReadErrno_ = 0;
  if (ReadReplyBlock() != kOk) {
    NoteTlsPort(lastReadErrno_);
    LogInfo(LogName(), detail_);
    return kFail;
  }
  return FinishReply(JudgeOkReply(replyBuffer_.Text()));
}

int SourceConnection::ReadStatusReply(int code) {
  lastReadErrno_ = 0;
  if (ReadReplyBlock() != kOk) {
    NoteTlsPort(lastReadErrno_);
    LogInfo(LogName(), detail_);
    return kFail;
  }
  return FinishReply(JudgeStatusReply(replyBuffer_.Text(), code));
}

void SourceConnection::Close() {
  if (tlsChannel_) {
    tlsChannel_.reset();
    // Ended with a reset, without a TLS goodbye or a plain close: a server
    // may miss the end of a TLS source that says goodbye (icecast2 2.4 then
    // keeps the mount busy for good, refusing the next connection as
    // "Mountpoint in use"), but never a reset. The stream is over; nothing
    // still queued matters.
    if (socket_) {
      const linger reset{1, 0};
      ::setsockopt(socket_.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      socket_.reset();
    }
    return;
  }
  ShutdownAndClose(socket_);
}

IoResult SourceConnection::WriteFrame(const std::uint8_t* data, int length) {
  if (!socket_) return IoResult::Failed();
  return SendBytes(data, length, timeouts_.sendMs, moreFollows_);
}

void SourceConnection::Release() { worker_.Stop(); }

void SourceConnection::PostTitleRequest(std::string request) {
  worker_.Post(Message{kMsgStart, 0, 0, std::move(request)});
}

void SourceConnection::OnMessage(const Message& message) {
  if (message.id == kMsgStart) SendTitleRequest(message.text);
}

void SourceConnection::OnThreadEnd() { ShutdownAndClose(socket_); }

namespace {
// The title update's TLS, as the exchange reads and writes it.
class TlsExchangeChannel final : public ExchangeChannel {
 public:
  TlsExchangeChannel(std::shared_ptr<TlsContext> context, int fd, const std::string& host)
      : tls_(std::move(context), fd, host) {}
  TlsChannel& Tls() { return tls_; }
  IoResult Write(const void* data, int length, int timeoutMs, Event* first, Event* second) override {
    return tls_.Write(data, length, timeoutMs, first, second);
  }
  int ReadSome(void* buffer, int length) override { return tls_.ReadSome(buffer, length); }
  bool HasBuffered() const override { return tls_.HasBuffered(); }
  bool WantsWrite() const override { return tls_.WantsWrite(); }
  std::string Error() const override { return tls_.Error(); }
  void Finish() override { tls_.Shutdown(); }

 private:
  TlsChannel tls_;
};
}  // namespace

void SourceConnection::SendTitleRequest(const std::string& request) {
  ExchangeLimits limits;
  limits.connectMs = timeouts_.titleMs;
  limits.sendMs = timeouts_.titleMs;
  limits.replyMs = timeouts_.titleMs;
  limits.replyBytes = 4096;
  // The same TLS and the same checks as the stream: the request carries the
  // password, so it leaves only after the certificate passed.
  ChannelMaker makeTls;
  if (tlsContext_) {
    makeTls = [this](int fd, int limitMs, Event* first, Event* second,
                     ExchangeResult& result) -> std::unique_ptr<ExchangeChannel> {
      auto channel = std::make_unique<TlsExchangeChannel>(tlsContext_, fd, serverHost_);
      const IoResult shaken = channel->Tls().HandshakeWithin(limitMs, first, second);
      if (shaken.ok()) return channel;
      result.status = shaken.failed() ? ExchangeStatus::kFailed : ExchangeStatus::kStopped;
      if (shaken.failed()) result.error = channel->Error();
      return nullptr;
    };
  }
  // Release takes precedence over the session's stop here. The stream
  // connection is never touched.
  const ExchangeResult result = Exchange(serverHost_, port_, request, limits, &InterruptEvent(), &stopEvent_, makeTls);
  if (result.status == ExchangeStatus::kStopped) return;
  if (result.status == ExchangeStatus::kFailed && result.reply.empty() && !result.timedOut && !result.peerClosed) {
    LogWarn(LogName(), "title update not sent: " + result.error);
    return;
  }
  const TitleAnswer verdict = JudgeTitleAnswer(result.reply);
  if (verdict.accepted) {
    LogDebug(LogName(), "title update accepted: " + verdict.text);
  } else if (result.reply.empty()) {
    LogWarn(LogName(), result.peerClosed
                           ? "title update: the server closed the connection without an answer"
                           : "title update: no answer within " + std::to_string(timeouts_.titleMs / 1000) + " s");
  } else {
    LogWarn(LogName(), "title update refused: " + verdict.text);
  }
}

}  // namespace vantrel
