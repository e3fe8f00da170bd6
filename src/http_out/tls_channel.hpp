#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/io_result.hpp"

// OpenSSL's handles, kept out of this header.
struct ssl_ctx_st;
struct ssl_st;

namespace vantrel {

class Event;

// TLS towards an HTTP-family server, chosen by an https:// URL.
struct TlsOptions {
  bool enabled = false;
  std::string caFile;  // PEM certificates trusted besides the system's ("TLS CA File")
  std::string pin;     // SHA-256 fingerprint of the server's certificate ("TLS Pin")
  bool operator==(const TlsOptions&) const = default;
};

// A fingerprint as operators copy it ("AB:CD:...", "abcd...", with or
// without colons, any letter case) as 64 lower-case hex digits; empty when
// the text is not a SHA-256 fingerprint.
std::string NormalizePin(std::string_view text);

// True when the first bytes a server sent are a TLS record (a handshake or
// an alert): a plain request went to a port that speaks TLS.
bool LooksLikeTls(std::string_view firstBytes);

// The verification settings shared by every connection to one server (the
// stream and each title update): the system's trusted certificates, the CA
// file and the pin. Safe to share between threads.
class TlsContext {
 public:
  // Null with the reason in `error` when the CA file cannot be read or the
  // pin is not a fingerprint.
  static std::shared_ptr<TlsContext> Create(const TlsOptions& options, std::string& error);
  // Only Create makes one.
  class Key {
    friend class TlsContext;
    Key() = default;
  };
  explicit TlsContext(Key) {}
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

 private:
  friend class TlsChannel;
  ssl_ctx_st* ctx_ = nullptr;  // owned
  std::string pin_;            // normalised; empty: the chain and the name decide
};

// One TLS connection over a connected non-blocking socket that stays owned by
// the caller. The handshake and the reads are steps that never block; the
// caller waits on the socket (WantsWrite() says for what) together with its
// stop signals. Nothing is sent before Verify() has passed: the caller sends
// its own bytes only after the handshake and the check.
//
// Threads: one thread at a time; the stream's channel is the session
// thread's, each title update has its own on the output's worker thread.
class TlsChannel {
 public:
  enum class Step { kDone, kWait, kFailed };

  // host: the server as the URL names it (a name gets SNI and a name check,
  // an IP literal an address check).
  TlsChannel(std::shared_ptr<TlsContext> context, int fd, const std::string& host);
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // One step of the handshake, followed by the certificate check once it is
  // complete: kDone (checked and accepted), kWait (wait on the socket for
  // WantsWrite() ? POLLOUT : POLLIN), kFailed (Error() says why, in words
  // for the operator).
  Step Handshake();
  // The handshake to its end, waiting up to timeoutMs on the socket and on
  // both events (either may be null). Stopped / Interrupted / Failed /
  // Done(0).
  IoResult HandshakeWithin(int timeoutMs, Event* stopEvent, Event* interruptEvent);
  // Writes all of data as one TLS write, waiting up to timeoutMs in total.
  // Done(length), Stopped, Interrupted or Failed (the time limit included;
  // *timedOut then says so).
  IoResult Write(const void* data, int length, int timeoutMs, Event* stopEvent, Event* interruptEvent,
                 bool* timedOut = nullptr);
  // One read without waiting: > 0 bytes, 0 the server closed, -1 failure,
  // -2 nothing yet (wait on the socket as WantsWrite() says).
  int ReadSome(void* buffer, int length);
  // Bytes already decrypted and waiting for ReadSome.
  bool HasBuffered() const;
  bool WantsWrite() const { return wantWrite_; }
  // Says goodbye without waiting (a close_notify when the socket takes it).
  void Shutdown();
  const std::string& Error() const { return error_; }

 private:
  bool Verify();
  std::string FailureText(int sslError, long result);

  std::shared_ptr<TlsContext> context_;
  ssl_st* ssl_ = nullptr;  // owned
  std::string host_;
  bool hostIsAddress_ = false;
  bool wantWrite_ = false;
  bool done_ = false;
  std::string error_;
};

}  // namespace vantrel
