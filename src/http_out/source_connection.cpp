#include "http_out/source_connection.hpp"

#include <poll.h>

#include <chrono>

#include "core/result_codes.hpp"
#include "core/socket_util.hpp"
#include "core/wait_any.hpp"

namespace vantrel {

SourceConnection::SourceConnection(StopSignal& stopEvent) : stopEvent_(stopEvent) { worker_.Start(); }

// worker_, the last member, stops and joins the thread first.
SourceConnection::~SourceConnection() = default;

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

IoResult SourceConnection::SendBytes(const void* data, int length, int timeoutMs) {
  bool pendingFailed = false;
  const IoResult r =
      ::vantrel::SendBytes(socket_.get(), data, length, timeoutMs, &stopEvent_, &InterruptEvent(), &pendingFailed);
  if (pendingFailed) usable_ = false;
  return r;
}

IoResult SourceConnection::ReceiveBytes(std::uint8_t* buffer, int length) {
  return ::vantrel::ReceiveBytes(socket_.get(), buffer, length, timeouts_.receiveMs, &stopEvent_, &InterruptEvent());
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

// Reads the reply header block byte by byte up to CR LF CR LF. Returns 0 when
// complete, -1 on any receive result other than one byte or on overflow.
int SourceConnection::ReadReplyBlock() {
  replyBuffer_.Clear();
  for (;;) {
    std::uint8_t byte = 0;
    if (ReceiveBytes(&byte, 1) != IoResult::Done(1)) return kFail;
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

IoResult SourceConnection::WriteFrame(const std::uint8_t* data, int length) {
  if (!socket_) return IoResult::Failed();
  return SendBytes(data, length, timeouts_.sendMs);
}

int SourceConnection::IsOpen() { return socket_ ? 1 : 0; }

void SourceConnection::Release() { worker_.Stop(); }

void SourceConnection::PostTitleRequest(std::string request) {
  worker_.Post(Message{kMsgStart, 0, 0, std::move(request)});
}

void SourceConnection::OnMessage(const Message& message) {
  if (message.id == kMsgStart) SendTitleRequest(message.text);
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
      if (which == 0 || which == 1) return;
    }
  }
  // Whatever the send's outcome, the update is over: the answer is not read.
  // Release takes precedence over the session's stop here.
  ::vantrel::SendBytes(fd.get(), request.data(), static_cast<int>(request.size()), timeouts_.titleMs, &InterruptEvent(),
                       &stopEvent_);
  ShutdownAndClose(fd);
}

}  // namespace vantrel
