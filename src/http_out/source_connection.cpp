#include "http_out/source_connection.hpp"

#include <poll.h>

#include <chrono>

#include "core/result_codes.hpp"
#include "core/socket_util.hpp"
#include "core/wait_any.hpp"

namespace vantrel {

SourceConnection::SourceConnection(Event& stopEvent) : stopEvent_(stopEvent) {}

SourceConnection::~SourceConnection() {
  // The subclass has stopped the thread already; this only guards against a
  // subclass that forgot, while this part of the object is still intact.
  StopThread();
}

int SourceConnection::OpenSocket(int sendBufferBytes) {
  ShutdownAndClose(socket_);
  socket_ = CreateTcpSocket(sendBufferBytes);
  return socket_ ? kOk : kFail;
}

int SourceConnection::ConnectTo(const std::string& server, int port, int sendBufferBytes, std::uint16_t connectPort) {
  if (!usable_) return kSocketUnusable;
  serverHost_ = server;
  port_ = static_cast<std::uint16_t>(port);
  if (OpenSocket(sendBufferBytes) != kOk) return kFail;
  in_addr address{};
  if (!ResolveIPv4(serverHost_, address)) return kFail;
  return StartConnect(socket_.get(), address, connectPort);
}

bool SourceConnection::IsConnected() { return IsSocketConnected(socket_.get(), 1); }

void SourceConnection::HandBackStop() {
  // The session's stop event is auto-reset: the wait that saw it here took
  // it, so set it again for the session's own next wait.
  if (!stopEvent_.IsManualReset()) stopEvent_.Set();
}

int SourceConnection::SendBytes(const void* data, int length, int timeoutMs) {
  bool pendingFailed = false;
  const int r =
      ::vantrel::SendBytes(socket_.get(), data, length, timeoutMs, &stopEvent_, &InterruptEvent(), &pendingFailed);
  if (pendingFailed) usable_ = false;
  if (r == kSendStopped) HandBackStop();
  return r;
}

int SourceConnection::ReceiveBytes(std::uint8_t* buffer, int length) {
  const int r =
      ::vantrel::ReceiveBytes(socket_.get(), buffer, length, timeouts_.receiveMs, &stopEvent_, &InterruptEvent());
  if (r == 0 && length > 0) HandBackStop();
  return r;
}

int SourceConnection::Authenticate(const std::string& password, const std::string& /*user*/) {
  password_ = password;
  const std::string line = password + "\r\n";
  if (SendBytes(line.data(), static_cast<int>(line.size()), timeouts_.sendMs) == kFail) return kFail;
  return ReadLoginReply();
}

int SourceConnection::SendStreamInfo(const StreamParams& params) {
  return SendStreamInfo(params.streamName, params.description, params.webUrl, params.bitrate / 1000, params.genre,
                        params.isPublic != 0 ? 1 : 0, params.sampleRate, params.channels);
}

// Reads the reply header block byte by byte up to CR LF CR LF. Returns 0 when
// complete, -1 on any receive result other than one byte or on overflow.
int SourceConnection::ReadReplyBlock() {
  replyBuffer_.Clear();
  for (;;) {
    std::uint8_t byte = 0;
    if (ReceiveBytes(&byte, 1) != 1) return kFail;
    switch (replyBuffer_.Add(static_cast<char>(byte))) {
      case ReplyBlockReader::State::kComplete:
        return kOk;
      case ReplyBlockReader::State::kOverflow:
        return kFail;
      case ReplyBlockReader::State::kMore:
        break;
    }
  }
}

int SourceConnection::ReadOkReply() {
  if (ReadReplyBlock() != kOk) return kFail;
  return JudgeOkReply(replyBuffer_.Text());
}

int SourceConnection::ReadContinueReply() {
  if (ReadReplyBlock() != kOk) return kFail;
  return JudgeContinueReply(replyBuffer_.Text());
}

void SourceConnection::Close() { ShutdownAndClose(socket_); }

int SourceConnection::WriteFrame(const std::uint8_t* data, int length) {
  if (!socket_) return kFail;
  return SendBytes(data, length, timeouts_.sendMs);
}

int SourceConnection::IsOpen() { return socket_ ? 1 : 0; }

void SourceConnection::Release() { StopThread(); }

void SourceConnection::PostTitle(const std::string& title) { Post(Message{kMsgStart, 0, 0, title}); }

void SourceConnection::OnMessage(const Message& message) {
  if (message.id == kMsgStart) TitleUpdate(message.text);
}

void SourceConnection::OnThreadEnd() { ShutdownAndClose(socket_); }

void SourceConnection::SendTitleRequest(const std::string& request) {
  UniqueFd fd = CreateTcpSocket();
  if (!fd) return;
  in_addr address{};
  if (!ResolveIPv4(serverHost_, address)) return;
  const int started = StartConnect(fd.get(), address, port_);
  if (started == kFail) return;
  if (started == kInProgress) {
    using Clock = std::chrono::steady_clock;
    const auto limit = Clock::now() + std::chrono::milliseconds(timeouts_.titleMs);
    for (;;) {
      if (IsSocketConnected(fd.get(), 0)) break;
      // A refused connect will not recover: stop instead of spinning, since
      // Linux reports the failed socket as ready at once.
      if (SocketHasFailed(fd.get())) return;
      if (Clock::now() > limit) return;
      // Release must not wait for the connect limit.
      const int which = WaitAny({WaitItem::ForEvent(InterruptEvent()), WaitItem::ForEvent(stopEvent_),
                                 WaitItem::ForSocket(fd.get(), POLLOUT)},
                                1);
      if (which == 0) return;
      if (which == 1) {
        HandBackStop();
        return;
      }
    }
  }
  // Whatever the send's outcome, the update is over: the answer is not read.
  if (::vantrel::SendBytes(fd.get(), request.data(), static_cast<int>(request.size()), timeouts_.titleMs,
                           &InterruptEvent(), &stopEvent_) == kSendInterrupted) {
    HandBackStop();  // the second event of this wait is the session's stop
  }
  ShutdownAndClose(fd);
}

}  // namespace vantrel
