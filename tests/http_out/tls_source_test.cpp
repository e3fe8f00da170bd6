// The sources over TLS against an in-process TLS server on loopback: the
// pin and the trust rules, the frames of a delivery group in one TLS record,
// and the texts of a pin.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/event.hpp"
#include "core/result_codes.hpp"
#include "http_out/icecast2_source.hpp"
#include "http_out/loopback.hpp"
#include "http_out/tls_channel.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using testing::TestListener;

constexpr int kWaitMs = 5000;

TEST(TlsText, PinsAsOperatorsCopyThem) {
  const std::string bare = "e5a14b64a61b44d0c9236b7cf73a20c513f8ffa3c488912de236a399ab457d4d";
  std::string tooLong = bare;
  tooLong += "00";
  std::string notHex = bare;
  notHex[0] = 'g';
  struct Case {
    std::string in, out;
  } cases[] = {
      {"E5:A1:4B:64:A6:1B:44:D0:C9:23:6B:7C:F7:3A:20:C5:13:F8:FF:A3:C4:88:91:2D:E2:36:A3:99:AB:45:7D:4D", bare},
      {bare, bare},
      {"E5A14B64A61B44D0C9236B7CF73A20C513F8FFA3C488912DE236A399AB457D4D", bare},
      {"E5:A1", ""},                  // too short
      {tooLong, ""},                  // too long
      {notHex, ""},                   // not hex
      {"SHA256 Fingerprint=E5", ""},  // the label copied along
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizePin(c.in), c.out) << c.in;

  EXPECT_TRUE(LooksLikeTls(std::string("\x15\x03\x03\x00\x02\x02\x46", 7)));  // an alert
  EXPECT_TRUE(LooksLikeTls(std::string("\x16\x03\x01", 3)));                  // a handshake
  EXPECT_FALSE(LooksLikeTls("HTTP/1.0 200 OK"));
  EXPECT_FALSE(LooksLikeTls(""));
}

// A self-signed certificate for 127.0.0.1 made with the openssl tool.
struct TestCertificate {
  TestCertificate() {
    std::string name = "vantrel-tls-";
    name += std::to_string(::getpid());
    dir = fs::temp_directory_path() / name;
    fs::create_directories(dir);
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + (dir / "key.pem").string() +
                                " -out " + (dir / "cert.pem").string() +
                                " -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    ok = std::system(command.c_str()) == 0;
  }
  ~TestCertificate() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string Fingerprint() const {
    BIO* bio = BIO_new_file((dir / "cert.pem").c_str(), "r");
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    X509_digest(x, EVP_sha256(), md, &n);
    X509_free(x);
    std::string hex;
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned int i = 0; i < n; ++i) {
      hex += kHex[md[i] >> 4];
      hex += kHex[md[i] & 15];
    }
    return hex;
  }
  fs::path dir;
  bool ok = false;
};

// Accepts one connection and speaks TLS on it (blocking, on its own thread):
// answers the source request with 200 OK, then returns the sizes of the
// records it reads (SSL_read gives at most one record's data per call).
class TlsPeer {
 public:
  explicit TlsPeer(const TestCertificate& cert) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx_, (cert.dir / "cert.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, (cert.dir / "key.pem").c_str(), SSL_FILETYPE_PEM);
  }
  ~TlsPeer() {
    if (thread_.joinable()) thread_.join();
    SSL_CTX_free(ctx_);
  }
  // hold: after the records, keep the connection open without reading
  // until Unhold().
  void Serve(TestListener& listener, int records, bool hold = false) {
    thread_ = std::thread([this, &listener, records, hold] {
      // The peer writes to clients that may have reset: its SIGPIPE stays
      // blocked on this thread (the program's own must not need that).
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      UniqueFd fd = listener.Accept(kWaitMs);
      if (!fd) return;
      timeval tv{5, 0};
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd.get());
      if (SSL_accept(ssl) == 1) {
        handshakes_ = 1;
        std::string request;
        char buffer[65536];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const int n = SSL_read(ssl, buffer, sizeof buffer);
          if (n <= 0) break;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        request_ = request;
        const std::string ok = "HTTP/1.0 200 OK\r\n\r\n";
        SSL_write(ssl, ok.data(), static_cast<int>(ok.size()));
        for (int i = 0; i < records; ++i) {
          const int n = SSL_read(ssl, buffer, sizeof buffer);
          if (n <= 0) break;
          sizes_.push_back(n);
        }
        while (hold && !unhold_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      SSL_free(ssl);
    });
  }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  void Unhold() { unhold_ = true; }
  int handshakes_ = 0;
  std::string request_;
  std::vector<int> sizes_;

 private:
  SSL_CTX* ctx_ = nullptr;
  std::atomic<bool> unhold_{false};
  std::thread thread_;
};

bool WaitConnected(SourceConnection& s) {
  for (int i = 0; i < kWaitMs / 5; ++i) {
    const ConnectState state = s.PollConnect();
    if (state == ConnectState::kConnected) return true;
    if (state == ConnectState::kFailed) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(TlsSourceTest, AWriteToAServerThatResetTheConnectionFailsWithoutSigpipe) {
  // SIGPIPE keeps its default here: it would end the test program.
  TestCertificate cert;
  ASSERT_TRUE(cert.ok);
  TestListener listener;
  TlsPeer peer(cert);
  peer.Serve(listener, 0);
  StopSignal stop;
  Icecast2Source source("live", stop);
  source.SetTls(TlsOptions{true, "", cert.Fingerprint()});
  ASSERT_NE(source.Connect("127.0.0.1", listener.port(), 64000), kFail);
  ASSERT_TRUE(WaitConnected(source)) << source.FailureDetail();
  source.Authenticate("x", "");
  ASSERT_EQ(source.SendStreamInfo(StreamParams{}), kOk);
  peer.Join();  // the peer has closed its end
  const std::string frame(4000, 'a');
  IoResult last = IoResult::Done(0);
  for (int i = 0; i < 50 && last.ok(); ++i) {
    last = source.WriteFrame(reinterpret_cast<const std::uint8_t*>(frame.data()), 4000);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(last.failed());
  source.Close();
  source.Release();
}

// The limits of a plain send hold for a TLS write: a server that stops
// reading fails the write after the send limit (and the object is no longer
// usable), and a stop ends a pending write at once.
TEST(TlsSourceTest, AStalledWriteEndsAtTheSendLimitOrAtAStop) {
  TestCertificate cert;
  ASSERT_TRUE(cert.ok);
  const std::vector<std::uint8_t> big(8 * 1024 * 1024, 0x55);
  for (const bool byStop : {false, true}) {
    SCOPED_TRACE(byStop ? "stop" : "send limit");
    TestListener listener;
    TlsPeer peer(cert);
    peer.Serve(listener, 0, true);
    StopSignal stop;
    Icecast2Source source("live", stop);
    SourceConnection::Timeouts t;
    t.sendMs = byStop ? 15000 : 300;
    source.SetTimeouts(t);
    source.SetTls(TlsOptions{true, "", cert.Fingerprint()});
    ASSERT_NE(source.Connect("127.0.0.1", listener.port(), 16384), kFail);
    ASSERT_TRUE(WaitConnected(source)) << source.FailureDetail();
    source.Authenticate("x", "");
    ASSERT_EQ(source.SendStreamInfo(StreamParams{}), kOk);
    std::thread stopper;
    if (byStop) {
      stopper = std::thread([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.Set();
      });
    }
    const auto before = std::chrono::steady_clock::now();
    const IoResult r = source.WriteFrame(big.data(), static_cast<int>(big.size()));
    const auto took = std::chrono::steady_clock::now() - before;
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(r, byStop ? IoResult::Stopped() : IoResult::Failed());
    EXPECT_LT(took, std::chrono::seconds(5)) << "does not hang";
    if (!byStop) {
      EXPECT_EQ(source.Connect("127.0.0.1", listener.port(), 16384), kSocketUnusable);
    }
    source.Close();
    source.Release();
    peer.Unhold();
    peer.Join();
  }
}

TEST(TlsSourceTest, PinnedServerGetsTheSourceAndEachGroupInOneRecord) {
  TestCertificate cert;
  ASSERT_TRUE(cert.ok);
  TestListener listener;
  TlsPeer peer(cert);
  peer.Serve(listener, 2);
  StopSignal stop;
  Icecast2Source source("live", stop);
  source.SetTls(TlsOptions{true, "", cert.Fingerprint()});
  ASSERT_NE(source.Connect("127.0.0.1", listener.port(), 64000), kFail);
  ASSERT_TRUE(WaitConnected(source)) << source.FailureDetail();
  EXPECT_EQ(source.Authenticate("x", ""), kOk);
  StreamParams params;
  params.bitrate = 128000;
  ASSERT_EQ(source.SendStreamInfo(params), kOk) << source.FailureDetail();
  // A group of four frames held back until its last, then one of one.
  const std::string frame(300, 'a');
  for (int i = 0; i < 4; ++i) {
    source.SetMoreFollows(i < 3);
    EXPECT_EQ(source.WriteFrame(reinterpret_cast<const std::uint8_t*>(frame.data()), 300), IoResult::Done(300));
  }
  source.SetMoreFollows(false);
  EXPECT_EQ(source.WriteFrame(reinterpret_cast<const std::uint8_t*>(frame.data()), 300), IoResult::Done(300));
  peer.Join();
  EXPECT_EQ(peer.request_.rfind("SOURCE /live HTTP/1.0\r\n", 0), 0u) << peer.request_;
  EXPECT_EQ(peer.sizes_, (std::vector<int>{1200, 300}));
  source.Close();
  source.Release();
}

TEST(TlsSourceTest, AnUntrustedOrWronglyPinnedServerNeverSeesTheRequest) {
  TestCertificate cert;
  ASSERT_TRUE(cert.ok);
  std::string wrong = cert.Fingerprint();
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  struct Case {
    const char* name;
    TlsOptions options;
    bool connects;  // false: refused before any connection
    std::string reason;
  } cases[] = {
      {"no trust", {true, "", ""}, true, "certificate not trusted (self-signed); set TLS CA File or TLS Pin"},
      {"wrong pin", {true, "", wrong}, true, "is not the TLS Pin"},
      {"CA file that cannot be read",
       {true, "/nonexistent/ca.pem", ""},
       false,
       "cannot read TLS CA File /nonexistent/ca.pem"},
      {"pin that is no fingerprint", {true, "", "AB:CD"}, false, "TLS Pin is not a SHA-256 fingerprint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestListener listener;
    TlsPeer peer(cert);
    if (c.connects) peer.Serve(listener, 1);
    StopSignal stop;
    Icecast2Source source("live", stop);
    source.SetTls(c.options);
    const int started = source.Connect("127.0.0.1", listener.port(), 64000);
    EXPECT_EQ(started == kFail, !c.connects);
    if (started != kFail) {
      EXPECT_FALSE(WaitConnected(source));
    }
    EXPECT_NE(source.FailureDetail().find(c.reason), std::string::npos) << source.FailureDetail();
    source.Close();
    source.Release();
    listener.Close();
    peer.Join();
    EXPECT_TRUE(peer.request_.empty()) << peer.request_;
  }
  // And the CA file that holds the certificate is trusted.
  TestListener listener;
  TlsPeer peer(cert);
  peer.Serve(listener, 0);
  StopSignal stop;
  Icecast2Source source("live", stop);
  source.SetTls(TlsOptions{true, (cert.dir / "cert.pem").string(), ""});
  ASSERT_NE(source.Connect("127.0.0.1", listener.port(), 64000), kFail);
  EXPECT_TRUE(WaitConnected(source)) << source.FailureDetail();
  source.Authenticate("x", "");
  EXPECT_EQ(source.SendStreamInfo(StreamParams{}), kOk) << source.FailureDetail();
  source.Close();
  source.Release();
}

}  // namespace
}  // namespace vantrel
