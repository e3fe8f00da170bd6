#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "core/event.hpp"
#include "core/net_address.hpp"
#include "core/output_sink.hpp"
#include "core/stream_params.hpp"
#include "core/unique_fd.hpp"
#include "core/worker.hpp"
#include "http_out/source_protocol.hpp"
#include "http_out/tls_channel.hpp"

namespace vantrel {

// One TCP connection to an HTTP-family server plus a worker thread of its own,
// the common base of the SHOUTcast, Icecast2 and Ultravox sources.
//
// Threads: the session thread makes every call (Connect, IsConnected, the
// handshake, WriteFrame, SendTitle, Close, Release); the worker thread only
// runs title updates on short connections of their own, so the stream socket
// is never used by two threads at once and there is no lock.
//
// How a session drives a source (results: kOk 0, kFail -1, kRefused -2,
// kSocketUnusable -10, kInProgress 10035):
//   1. construct it (the subclass starts the worker thread);
//   2. Connect(server, port, SendBufferBytes(params)) -> 0 / 10035 / -1 / -10;
//   3. poll PollConnect() (never blocks) until it is connected or failed, for
//      at most 20 s, pausing briefly on the session's stop signal in between;
//      a connect that failed (refused, unreachable) ends the wait at once;
//   4. Authenticate(password, user), then SendStreamInfo(...) (SHOUTcast,
//      Icecast2) or UltravoxSource::OpenBroadcast(...): 0 = accepted;
//   5. hand the object to the encoder as its OutputSink: WriteFrame for every
//      chunk, SendTitle for every title;
//   6. Close(), Release(), then destroy it. A source is never reconnected:
//      after any failure the session releases it and makes a new one.
//
// Every blocking wait watches the session's stop signal (borrowed, passed to
// the constructor) and this object's interrupt (its worker's own stop
// signal, set by Release), so a stop cuts any send or receive short. Both
// are manual-reset: a wait here sees the session's stop without taking it
// from the session's own waits.
//
// With TLS (SetTls before Connect) the same steps hold: PollConnect also
// drives the TLS handshake without blocking and reports connected only once
// the server's certificate has passed its check, so the handshake counts
// towards the 20 s connect limit, a stop ends it at once, and nothing of
// ours (the password above all) leaves before the check. Every send and
// receive on the stream, and every title update, then goes through TLS; the
// frames of a delivery group are held back and written as one.
//
// The worker thread starts in the constructor and is stopped and joined by
// Release() or, at the latest, by the destructor. It runs only code of this
// class on members of this class (title requests are built by the subclass
// on the caller's thread and handed over as finished text), so a subclass
// has no thread duty of its own.
class SourceConnection : public OutputSink, private WorkerHandler {
 public:
  static constexpr int kReplyBufferSize = ReplyBlockReader::kCapacity;

  // Time limits in ms. Tests shorten them; the session keeps the defaults.
  struct Timeouts {
    int sendMs = 15000;     // every send on the stream socket
    int receiveMs = 20000;  // a whole reply block, however it trickles in
    int titleMs = 10000;    // connect, send and answer of a title update
  };

  explicit SourceConnection(StopSignal& stopEvent);
  ~SourceConnection() override;

  // Send-buffer size for a stream: sixteen seconds at the stream's bitrate
  // (bits per second).
  static int SendBufferBytes(const StreamParams& params) { return params.bitrate * 16 / 8; }

  // Resolves the server (dotted IPv4, IPv6 literal or host name: the first
  // IPv4 address, else the first IPv6 one), opens a fresh socket of that
  // family with the given send buffer and starts a non-blocking connect.
  // Returns 0 (connected at once), 10035 (in progress), -1 (lookup, socket or
  // connect failure, connection refused at once included; FailureDetail()
  // says which) or -10 (a pending send failed earlier, so this object is
  // unusable). The host lookup runs on a helper thread: the session's stop or
  // Release ends the wait for it with -1.
  virtual int Connect(const std::string& server, int port, int sendBufferBytes) = 0;
  // TLS on the stream connection and on every title update; before Connect.
  void SetTls(const TlsOptions& options) { tls_ = options; }
  // The TCP connection is made and the TLS handshake is under way.
  bool InTlsHandshake() const { return tlsChannel_ != nullptr && !tlsAccepted_; }
  // The login step; 0 = accepted, -2 = refused, -1 = I/O failure or stop.
  // This version (SHOUTcast) sends the password line and reads the login reply.
  virtual int Authenticate(const std::string& password, const std::string& user);
  // The stream-description request; 0 = accepted, -2 = refused, -1 = I/O
  // failure or stop. kbps is the bitrate in kbit/s; isPublic 0 or 1.
  virtual int SendStreamInfo(const std::string& name, const std::string& description, const std::string& url, int kbps,
                             const std::string& genre, int isPublic, int sampleRate, int channels) = 0;
  // SendStreamInfo with the values the session takes from its parameters.
  int SendStreamInfo(const StreamParams& params);
  // True once the connection is really made: writable, no pending socket
  // error and a peer name (a refused connect is writable too on Linux).
  bool IsConnected();
  // Where the connect stands, without waiting. kFailed (refused, reset,
  // unreachable, or no connect started) sets FailureDetail(); a failure
  // stays a failure.
  ConnectState PollConnect();
  // Why the last step failed or was refused, in the peer's or the system's
  // words ("connection refused by 127.0.0.1:8001", "refused: \"HTTP/1.0 401
  // Unauthorized\"", ...); empty when nothing failed. For the log and the
  // retry detail, never instead of the operator's texts.
  const std::string& FailureDetail() const { return detail_; }
  // The address the stream connection goes to ("127.0.0.1:8001",
  // "[::1]:8000"); empty before a successful lookup.
  const std::string& PeerText() const { return peerText_; }

  // OutputSink
  void Close() override;
  // Sends the chunk unchanged: Done(count), Failed (also after Close), or
  // Stopped / Interrupted when a stop / Release cut the send short.
  IoResult WriteFrame(const std::uint8_t* data, int length) override;
  void SetMoreFollows(bool more) override { moreFollows_ = more; }
  // Stops the worker thread (interrupting a title update in progress); the
  // owner destroys the object afterwards.
  void Release() override;

  void SetTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }
  const Timeouts& GetTimeouts() const { return timeouts_; }

 protected:
  virtual int ReadLoginReply() = 0;
  virtual int ReadStartReply() = 0;

  // The common Connect steps, connecting to connectPort while port() keeps
  // the configured port.
  int ConnectTo(const std::string& server, int port, int sendBufferBytes, std::uint16_t connectPort);
  // Done(count), Failed, Stopped (session stop) or Interrupted (Release). A
  // pending send that fails or times out also makes the object unusable.
  // The stream's own bytes pass moreFollows() so the kernel holds them back
  // while more of the delivery group follows (SetMoreFollows).
  IoResult SendBytes(const void* data, int length, int timeoutMs, bool moreFollows = false);
  bool MoreFollows() const { return moreFollows_; }
  // Reads the reply header block (the whole block within receiveMs) and
  // judges its first line: 0 when it starts with "OK" (a SHOUTcast login
  // answer, "OK2" with its extra lines included), -2 for anything else,
  // -1 on I/O failure, stop, the time limit or a block that does not fit.
  int ReadOkReply();
  // The same for an HTTP status line with the given code ("HTTP/1.0 200 OK"
  // for Icecast2, an interim "HTTP/1.1 100 Continue" for Ultravox).
  int ReadStatusReply(int code);
  int ReadContinueReply() { return ReadStatusReply(100); }
  // The name of this protocol in log lines ("icecast2", ...). Set by the
  // subclass constructor; a plain value, since the worker thread logs too and
  // must never call into a subclass.
  const char* LogName() const { return logName_.load(); }
  void SetLogName(const char* name) { logName_.store(name); }
  // Hands a finished title request to the worker thread, which sends it on a
  // new connection to the configured port and reads the server's answer
  // (bounded by titleMs), logging a refusal. The stream connection is never
  // touched; failures only log.
  void PostTitleRequest(std::string request);

  const std::string& serverHost() const { return serverHost_; }
  std::uint16_t port() const { return port_; }
  const std::string& password() const { return password_; }
  void setPassword(const std::string& password) { password_ = password; }
  bool HasSocket() const { return socket_.valid(); }

 private:
  // Set by Release: the worker's own stop signal.
  StopSignal& InterruptEvent() { return worker_.StopEvent(); }
  // Worker thread.
  void OnMessage(const Message& message) final;
  void OnThreadEnd() final;
  void SendTitleRequest(const std::string& request);
  int ReadReplyBlock();
  // One byte of a reply without waiting: 1, 0 the server closed, -1 failure
  // (errno or the TLS error), -2 nothing yet.
  int ReadReplyByte(std::uint8_t& byte);
  // After a failed reply on a plain connection: was it a TLS port?
  void NoteTlsPort(int error);
  int FinishReply(int verdict);

  ReplyBlockReader replyBuffer_;
  UniqueFd socket_;
  std::string serverHost_;
  std::string detail_;
  std::string peerText_;
  bool connectStarted_ = false;
  bool connectFailed_ = false;
  std::atomic<const char*> logName_{"http"};
  std::atomic<bool> usable_{true};
  bool moreFollows_ = false;  // session thread: the current buffer's group goes on
  std::string password_;
  std::uint16_t port_ = 0;
  StopSignal& stopEvent_;
  Timeouts timeouts_;
  TlsOptions tls_;
  // Made by ConnectTo on the session thread before the first title update
  // is posted; the worker only reads it.
  std::shared_ptr<TlsContext> tlsContext_;
  std::unique_ptr<TlsChannel> tlsChannel_;  // the stream's (session thread)
  bool tlsAccepted_ = false;
  int lastReadErrno_ = 0;       // of the last failed reply read
  std::string heldGroup_;       // the frames of a delivery group not yet written (TLS)
  WorkerThread worker_{*this};  // last: stopped and joined before the rest goes
};

}  // namespace vantrel
