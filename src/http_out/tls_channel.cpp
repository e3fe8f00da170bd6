/*
 * Wraps an OpenSSL client session around a caller-owned non-blocking socket. TlsContext::Create
 * builds the shared SSL_CTX with the pin and CA settings, and each TlsChannel makes its own SSL
 * from it, sets the name or address check, and steps the handshake until Verify judges the
 * certificate. Handshake and ReadSome return at once with a wait result; HandshakeWithin and Write
 * wait with WaitAny on the socket and on the stop and interrupt events until a deadline. done_
 * gates every read, write and shutdown, so no application byte moves before Verify has passed.
 * Each OpenSSL call that may write runs inside NoSigPipe.
 */
#include "http_out/tls_channel.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <cerrno>

#include "core/event.hpp"
#include "core/log.hpp"
#include "core/wait_any.hpp"

namespace vantrel {

namespace {

// OpenSSL writes to the socket with write(2), which raises SIGPIPE when the
// server has reset the connection, and that would end the program. Plain
// sends pass MSG_NOSIGNAL; around every TLS call that may write, SIGPIPE is
// blocked on this thread and one it raised is taken back before unblocking.
class NoSigPipe {
 public:
  // Records whether SIGPIPE was already pending before blocking it, so a signal pending from
  // elsewhere is left for the old mask to deliver and only one raised inside this scope is
  // consumed.
  NoSigPipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    // While blocked, a SIGPIPE from write(2) stays pending instead of ending the process; old_
    // keeps the previous mask for the destructor.
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoSigPipe() {
    if (!wasPending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec none{0, 0};
        // A zero timeout takes the pending SIGPIPE without waiting, so restoring the mask below
        // does not deliver it.
        sigtimedwait(&pipe_, nullptr, &none);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoSigPipe(const NoSigPipe&) = delete;
  NoSigPipe& operator=(const NoSigPipe&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool wasPending_ = false;
};

// Describes only the newest queued error, and returns empty when the queue is empty so that
// callers can supply their own wording.
std::string OpenSslErrorText() {
  const unsigned long e = ERR_peek_last_error();
  if (e == 0) return {};
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

// Two upper-case digits per byte, high nibble first: the bytes {0xAB, 0x01} give "AB:01" with
// colons and "AB01" without.
std::string Hex(const unsigned char* bytes, unsigned int length, bool colons) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    if (colons && i > 0) out += ':';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

bool IsAddressLiteral(const std::string& host) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The names a certificate is for, as its subject alternative names list
// them (else its common name), for a message.
std::string CertificateNames(X509* cert) {
  std::string out;
  auto add = [&out](const std::string& name) {
    if (!out.empty()) out += ", ";
    out += name;
  };
  // Returns a decoded copy, freed below, or null when the certificate has no subject alternative
  // name extension.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names != nullptr) {
    // Lists at most eight entries so the message stays short; entry types other than DNS and IP
    // are skipped.
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && i < 8; ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
      if (name->type == GEN_DNS) {
        const ASN1_STRING* s = name->d.dNSName;
        add(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                        static_cast<std::size_t>(ASN1_STRING_length(s))));
      } else if (name->type == GEN_IPADD) {
        const ASN1_OCTET_STRING* ip = name->d.iPAddress;
        char text[INET6_ADDRSTRLEN] = {};
        // A 4-byte octet string is read as IPv4 and any other length as IPv6; when inet_ntop
        // fails, that entry is simply left out.
        const int family = ASN1_STRING_length(ip) == 4 ? AF_INET : AF_INET6;
        if (::inet_ntop(family, ASN1_STRING_get0_data(ip), text, sizeof text) != nullptr) add(text);
      }
    }
    GENERAL_NAMES_free(names);
  }
  // The common name is used only when no DNS or IP entry produced text.
  if (out.empty()) {
    char cn[256] = {};
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0) add(cn);
  }
  // The names come from the server: keep them printable.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out.empty() ? std::string("no name") : out;
}

}  // namespace

// Colons and blanks are skipped wherever they are, and any other non-hex byte voids the whole
// text. Thirty-two colon-separated pairs give 64 digits and are kept; 63 or 65 digits give empty.
std::string NormalizePin(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ':' || c == ' ') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out.size() == 64 ? out : std::string();
}

// Only two bytes are checked: 0x16 0x03 starts a handshake record, while the "IC" or "HT" that
// begins a plain text reply fails the test.
bool LooksLikeTls(std::string_view firstBytes) {
  // A record header: content type 21 (alert) or 22 (handshake), then major
  // version 3.
  return firstBytes.size() >= 2 && (firstBytes[0] == 0x15 || firstBytes[0] == 0x16) && firstBytes[1] == 0x03;
}

// The pin is checked before any OpenSSL object exists; once ctx_ is set, the destructor frees it
// on every later failure return.
std::shared_ptr<TlsContext> TlsContext::Create(const TlsOptions& options, std::string& error) {
  auto context = std::make_shared<TlsContext>(Key{});
  if (!options.pin.empty()) {
    context->pin_ = NormalizePin(options.pin);
    if (context->pin_.empty()) {
      error = "TLS Pin is not a SHA-256 fingerprint (64 hexadecimal digits, colons optional)";
      return nullptr;
    }
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) {
    error = "TLS cannot be set up: " + OpenSslErrorText();
    return nullptr;
  }
  context->ctx_ = ctx;
  // Servers that offer only versions below TLS 1.2 fail the handshake.
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  // A group is handed over in one write; the buffer may move between tries.
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // The chain and the name are checked after the handshake (Verify), before
  // a byte of ours is sent, so the reason can be told in plain words.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  // The system store is loaded first, so a CA file adds to the trusted certificates and does not
  // replace them.
  SSL_CTX_set_default_verify_paths(ctx);
  if (!options.caFile.empty() && SSL_CTX_load_verify_locations(ctx, options.caFile.c_str(), nullptr) != 1) {
    error = "cannot read TLS CA File " + options.caFile + ": " + OpenSslErrorText();
    // Emptying the queue keeps this failure out of the error texts of later OpenSSL calls on this
    // thread.
    ERR_clear_error();
    return nullptr;
  }
  return context;
}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

TlsChannel::TlsChannel(std::shared_ptr<TlsContext> context, int fd, const std::string& host)
    : context_(std::move(context)), host_(host), hostIsAddress_(IsAddressLiteral(host)) {
  // When SSL_new fails, ssl_ stays null and error_ holds the reason; each later method checks ssl_
  // first and reports failure.
  SSL* ssl = SSL_new(context_->ctx_);
  ssl_ = ssl;
  if (ssl == nullptr) {
    error_ = "TLS cannot be set up: " + OpenSslErrorText();
    return;
  }
  SSL_set_fd(ssl, fd);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // An IP literal is checked against the certificate's address entries and gets no SNI, which
  // carries only names. A name is checked with partial wildcards such as "w*.x" refused, and is
  // sent as SNI so that a shared server can pick its certificate.
  if (hostIsAddress_) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str());
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, host_.c_str(), 0);
    SSL_set_tlsext_host_name(ssl, host_.c_str());
  }
}

TlsChannel::~TlsChannel() { SSL_free(ssl_); }

TlsChannel::Step TlsChannel::Handshake() {
  if (ssl_ == nullptr) return Step::kFailed;
  // After success, further calls return at once and never run Verify a second time.
  if (done_) return Step::kDone;
  ERR_clear_error();
  const NoSigPipe noSigPipe;
  const int rc = SSL_connect(ssl_);
  if (rc == 1) {
    // Verify runs in the same step that completes the handshake, so done_ becomes true only for an
    // accepted certificate.
    if (!Verify()) return Step::kFailed;
    done_ = true;
    return Step::kDone;
  }
  const int e = SSL_get_error(ssl_, rc);
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    // Kept for WantsWrite, which tells the caller which readiness to wait for.
    wantWrite_ = e == SSL_ERROR_WANT_WRITE;
    return Step::kWait;
  }
  error_ = FailureText(e, rc);
  ERR_clear_error();
  return Step::kFailed;
}

// Must run before the error queue is cleared, because it reads the newest reason. Record-layer
// reasons such as a wrong version or an HTTP request mean the port answered in plain text, and a
// close during the handshake points the same way; other syscall errors are reported with errno.
std::string TlsChannel::FailureText(int sslError, long result) {
  const unsigned long code = ERR_peek_last_error();
  const int reason = ERR_GET_REASON(code);
  if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG || reason == SSL_R_HTTP_REQUEST ||
      reason == SSL_R_UNKNOWN_PROTOCOL)
    return "the server does not speak TLS on this port (" + OpenSslErrorText() + ")";
  // SSL_ERROR_SYSCALL with an empty queue and a result of 0 is an end of file with no error behind
  // it.
  if (sslError == SSL_ERROR_ZERO_RETURN || reason == SSL_R_UNEXPECTED_EOF_WHILE_READING ||
      (sslError == SSL_ERROR_SYSCALL && code == 0 && result == 0))
    return "the server does not speak TLS on this port (it closed the connection during the TLS handshake)";
  if (sslError == SSL_ERROR_SYSCALL) return std::string("TLS handshake failed: ") + ErrnoText(errno);
  const std::string text = OpenSslErrorText();
  return "TLS handshake failed: " + (text.empty() ? std::string("no reason given") : text);
}

// Because the verify mode is NONE, the handshake never fails on the chain; this reads the result
// OpenSSL stored instead. The certificate reference taken here is released at the end.
bool TlsChannel::Verify() {
  X509* cert = SSL_get1_peer_certificate(ssl_);
  if (cert == nullptr) {
    error_ = "the server sent no certificate";
    return false;
  }
  bool ok = true;
  if (!context_->pin_.empty()) {
    // A pinned certificate is accepted whatever signed it and whatever it
    // names; any other is refused.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A SHA-256 digest is 32 bytes, so 64 hex digits; the comparison uses lower case to match
    // NormalizePin, and the message shows the upper-case colon form.
    X509_digest(cert, EVP_sha256(), digest, &length);
    std::string lower = Hex(digest, length, false);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != context_->pin_) {
      error_ = "certificate fingerprint " + Hex(digest, length, true) + " is not the TLS Pin";
      ok = false;
    }
  } else {
    // The stored result covers the chain and the host or address check set in the constructor.
    const long result = SSL_get_verify_result(ssl_);
    switch (result) {
      case X509_V_OK:
        break;
      case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        error_ = "certificate not trusted (self-signed); set TLS CA File or TLS Pin";
        ok = false;
        break;
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
      case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        error_ = "certificate not trusted (its issuer is unknown here); set TLS CA File or TLS Pin";
        ok = false;
        break;
      case X509_V_ERR_HOSTNAME_MISMATCH:
      case X509_V_ERR_IP_ADDRESS_MISMATCH:
        error_ = "certificate is for " + CertificateNames(cert) + ", not " + host_;
        ok = false;
        break;
      case X509_V_ERR_CERT_HAS_EXPIRED:
        error_ = "certificate expired; the server must renew it";
        ok = false;
        break;
      case X509_V_ERR_CERT_NOT_YET_VALID:
        error_ = "certificate not valid yet (check this computer's clock)";
        ok = false;
        break;
      default:
        error_ = std::string("certificate not accepted (") + X509_verify_cert_error_string(result) + ")";
        ok = false;
        break;
    }
  }
  X509_free(cert);
  return ok;
}

// The deadline is fixed once, and each pass takes one step and then waits for the remaining
// milliseconds. The socket is item 0, so an index of 1 or more is an event, and a wait timeout
// simply loops. A timeout of 2500 ms is reported as "2 s".
IoResult TlsChannel::HandshakeWithin(int timeoutMs, Event* stopEvent, Event* interruptEvent) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const Step step = Handshake();
    if (step == Step::kDone) return IoResult::Done(0);
    if (step == Step::kFailed) return IoResult::Failed();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      error_ = "no TLS handshake within " + std::to_string(timeoutMs / 1000) + " s";
      return IoResult::Failed();
    }
    std::vector<WaitItem> items;
    items.push_back(WaitItem::ForSocket(SSL_get_fd(ssl_), wantWrite_ ? POLLOUT : POLLIN));
    if (stopEvent != nullptr) items.push_back(WaitItem::ForEvent(*stopEvent));
    if (interruptEvent != nullptr) items.push_back(WaitItem::ForEvent(*interruptEvent));
    const int which = WaitAny(items, static_cast<int>(left));
    // The stop event sits at index 1 whenever it is given; when only the interrupt event is given,
    // it takes index 1 and fails this pointer test.
    if (which >= 1 && items[static_cast<std::size_t>(which)].event == stopEvent) return IoResult::Stopped();
    if (which >= 1) return IoResult::Interrupted();
  }
}

// OpenSSL requires a retry after a wait result to pass the same data and length, which this loop
// does. Without partial-write mode, a positive rc is the whole length.
IoResult TlsChannel::Write(const void* data, int length, int timeoutMs, Event* stopEvent, Event* interruptEvent,
                           bool* timedOut) {
  if (ssl_ == nullptr || !done_) return IoResult::Failed();
  if (length <= 0) return IoResult::Done(0);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // A stop seen before the write keeps its precedence, as for plain sends.
    ERR_clear_error();
    int rc;
    {
      const NoSigPipe noSigPipe;
      rc = SSL_write(ssl_, data, length);
    }
    if (rc > 0) return IoResult::Done(rc);
    const int e = SSL_get_error(ssl_, rc);
    if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
      error_ =
          e == SSL_ERROR_SYSCALL ? "TLS write failed: " + ErrnoText(errno) : "TLS write failed: " + OpenSslErrorText();
      ERR_clear_error();
      return IoResult::Failed();
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      if (timedOut != nullptr) *timedOut = true;
      error_ = "TLS write did not finish within " + std::to_string(timeoutMs / 1000) + " s";
      return IoResult::Failed();
    }
    std::vector<WaitItem> items;
    if (stopEvent != nullptr) items.push_back(WaitItem::ForEvent(*stopEvent));
    if (interruptEvent != nullptr) items.push_back(WaitItem::ForEvent(*interruptEvent));
    // Events come first here, so the socket's index depends on how many events were given.
    const std::size_t socketIndex = items.size();
    items.push_back(WaitItem::ForSocket(SSL_get_fd(ssl_), e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN));
    const int which = WaitAny(items, static_cast<int>(left));
    // A wait timeout or a ready socket retries the write; the deadline check above then ends the
    // loop.
    if (which == kWaitTimeout || static_cast<std::size_t>(which) == socketIndex) continue;
    if (items[static_cast<std::size_t>(which)].event == stopEvent) return IoResult::Stopped();
    return IoResult::Interrupted();
  }
}

int TlsChannel::ReadSome(void* buffer, int length) {
  if (ssl_ == nullptr || !done_) return -1;
  ERR_clear_error();
  const NoSigPipe noSigPipe;
  const int rc = SSL_read(ssl_, buffer, length);
  if (rc > 0) return rc;
  const int e = SSL_get_error(ssl_, rc);
  // Even a read may need to write, for example to answer a post-handshake message, so the
  // direction is recorded for WantsWrite.
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
    wantWrite_ = e == SSL_ERROR_WANT_WRITE;
    return -2;
  }
  // Servers often close without a close_notify; that is an end, not an error.
  const bool end = e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && rc == 0) ||
                   ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
  ERR_clear_error();
  return end ? 0 : -1;
}

// Decrypted bytes held inside OpenSSL do not make the socket readable, so callers need this check
// before they wait.
bool TlsChannel::HasBuffered() const { return ssl_ != nullptr && SSL_pending(ssl_) > 0; }

// Makes one SSL_shutdown call and ignores its result; it never waits for the server's
// close_notify, and the socket stays open for its owner.
void TlsChannel::Shutdown() {
  if (ssl_ == nullptr || !done_) return;
  ERR_clear_error();
  const NoSigPipe noSigPipe;
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

}  // namespace vantrel
