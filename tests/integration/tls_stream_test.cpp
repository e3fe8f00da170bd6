// Streaming over TLS (an https:// URL) to a real icecast2 whose listen
// sockets speak TLS with a self-signed certificate made here, decoded by
// FFmpeg; the certificate checks, the reasons a refused check gives, a
// server restart and a stop in the middle of a handshake.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "http_out/loopback.hpp"
#include "integration/peers.hpp"

namespace vantrel::testing {
namespace {

using namespace std::chrono_literals;

// A self-signed certificate and its key in one PEM file (as icecast2 wants
// it), for the names given ("DNS:localhost,IP:127.0.0.1").
struct Certificate {
  // The certificate comes first and the key follows, both in this one file that icecast2 is given.
  fs::path pem;             // certificate and key
  fs::path cert;            // certificate alone (what "TLS CA File" names)
  // Colon-separated upper-case hex pairs, the text after '=' in openssl's output.
  std::string fingerprint;  // as openssl x509 -fingerprint -sha256 prints it
};

// Makes an RSA key and a self-signed certificate valid for two days, joins them into pem, then
// reads back the SHA-256 fingerprint. Failures are nonfatal expectations, so a partly filled
// Certificate can still be returned.
Certificate MakeCertificate(const fs::path& dir, const std::string& cn, const std::string& names) {
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  // The fingerprint stays empty until it is parsed below.
  Certificate c{dir / "server.pem", dir / "cert.pem", {}};
  const fs::path key = dir / "key.pem";
  int code = -1;
  const std::string out =
      RunCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
                  c.cert.string(), "-days", "2", "-subj", "/CN=" + cn, "-addext", "subjectAltName=" + names},
                 dir / "openssl.out", 60s, &code);
  EXPECT_EQ(code, 0) << out;
  WriteFileText(c.pem, ReadFileText(c.cert) + ReadFileText(key));
  ::chmod(c.pem.c_str(), 0644);
  const std::string fp =
      RunCommand({"openssl", "x509", "-in", c.cert.string(), "-noout", "-fingerprint", "-sha256"}, dir / "fp.out", 30s);
  const auto eq = fp.find('=');
  // Keeps the text from just after '=' to the end of that line. If no '=' is found, the
  // fingerprint stays empty and the size check below fails.
  if (eq != std::string::npos) c.fingerprint = fp.substr(eq + 1, fp.find_first_of("\r\n", eq) - eq - 1);
  // 32 bytes at two hex digits each, joined by 31 colons: 64 + 31 = 95.
  EXPECT_EQ(c.fingerprint.size(), 95u) << fp;
  return c;
}

// Binds a listener to port 0 so the system picks a port, and reads that port. The listener closes
// when l goes out of scope, so the port is free but not reserved.
int FreePort() {
  TestListener l(0);
  return l.port();
}

class TlsStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePortPair();
    ASSERT_NE(port, 0);
    env = IsolatedEnv(dir.path() / "home");
    ::chmod(dir.path().c_str(), 0755);
  }

  std::unique_ptr<Icecast> StartTlsIcecast(const Certificate& cert, const std::string& name = "ice") {
    auto ice = std::make_unique<Icecast>(dir.path() / name, port);
    // The status port is chosen once per test and reused by every server started later, so a
    // restarted server answers on the same one.
    if (statusPort == 0) statusPort = FreePort();
    ice->UseTls(cert.pem, statusPort);
    // Start failing is only an expectation, so the pointer is returned either way and the caller
    // goes on.
    EXPECT_TRUE(ice->Start()) << ice->ErrorLog();
    return ice;
  }

  std::vector<std::string> Args(int method, const std::string& url, const std::string& mount,
                                const std::vector<std::string>& sets) {
    // Every run uses the tone input, the fixture's port and the title "First Title". The password
    // is not a --set; Env passes it as VANTREL_PASS.
    std::vector<std::string> args = {ProgramPath().string(),
                                     "--headless",
                                     "--input",
                                     "tone",
                                     "--set",
                                     "Stream Method=" + std::to_string(method),
                                     "--set",
                                     "URL=" + url,
                                     "--set",
                                     "Port=" + std::to_string(port),
                                     "--set",
                                     "Filename=" + mount,
                                     "--set",
                                     "Title=First Title"};
    // Each extra setting becomes its own "--set" pair and is appended after the defaults above.
    for (const auto& s : sets) args.insert(args.end(), {"--set", s});
    return args;
  }
  std::map<std::string, std::string> Env() {
    auto e = env;
    e["VANTREL_PASS"] = "hack&me";
    return e;
  }

  bool MountListed(Icecast& ice, const std::string& mount, std::chrono::milliseconds limit) {
    // The closing quote anchors the match, so "/tls1.aac" is not found inside a longer mount name.
    return WaitFor(limit, [&] { return ice.StatusJson().find("/" + mount + "\"") != std::string::npos; });
  }

  TempDir dir;
  int port = 0;
  int statusPort = 0;
  std::map<std::string, std::string> env;
};

TEST_F(TlsStreamTest, ACertificateThatFailsItsCheckIsARetryWithItsReasonAndNoSourceRequest) {
  const Certificate self = MakeCertificate(dir.path() / "self", "localhost", "DNS:localhost,IP:127.0.0.1");
  const Certificate other = MakeCertificate(dir.path() / "other", "other.example", "DNS:other.example");
  std::string wrongPin = self.fingerprint;
  // Only the first hex digit changes, to A, or to B if it already was A. The pin keeps its form
  // and length but never matches.
  wrongPin[0] = wrongPin[0] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    const Certificate* served;
    std::vector<std::string> sets;
    std::string reason;
  } cases[] = {
      {"no trust given", &self, {}, "certificate not trusted (self-signed); set TLS CA File or TLS Pin"},
      {"certificate for another name",
       &other,
       {"TLS CA File=" + other.cert.string()},
       "certificate is for other.example, not 127.0.0.1"},
      {"wrong pin", &self, {"TLS Pin=" + wrongPin}, "is not the TLS Pin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // &c - cases is the case's index (0, 1 or 2), which gives each case its own server folder.
    auto ice = StartTlsIcecast(*c.served, std::string("ice-") + std::to_string(&c - cases));
    Process program;
    ASSERT_TRUE(program.Start(Args(5, "https://127.0.0.1", "refused.aac", c.sets), dir.path() / "program.out", Env()));
    // Two retries show that the refusal repeats rather than being a single failure. Each retry
    // line must carry the connection-failed text along with the check's reason.
    EXPECT_TRUE(WaitFor(10s, [&] { return CountLines(program.Output(), "Retrying: ") >= 2; })) << program.Output();
    const std::string out = program.Output();
    EXPECT_GE(CountLines(out, "Retrying: HTTP over TCP connection failed. ("), 2) << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
    EXPECT_EQ(program.Stop(SIGTERM, 5s), 0);
    // Nothing of ours reached the server: no source request, no title update.
    const std::string access = ice->AccessLog();
    // The access log, the error log and the status are all checked. A refused certificate must end
    // the attempt before any HTTP request is sent.
    EXPECT_EQ(access.find("refused.aac"), std::string::npos) << access;
    EXPECT_EQ(access.find("/admin/"), std::string::npos) << access;
    EXPECT_EQ(ice->ErrorLog().find("Source logging in"), std::string::npos);
    EXPECT_EQ(ice->StatusJson().find("refused.aac"), std::string::npos);
  }
}

TEST_F(TlsStreamTest, CaFileOrPinCarryTheToneAndTitlesOverTls) {
  const Certificate cert = MakeCertificate(dir.path() / "cert", "localhost", "DNS:localhost,IP:127.0.0.1");
  auto ice = StartTlsIcecast(cert);
  // The pin as copied, and bare: lower case without colons.
  std::string barePin;
  // For example "AB:CD" becomes "abcd".
  for (char ch : cert.fingerprint)
    if (ch != ':') barePin += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  struct Case {
    const char* name;
    std::string url;
    std::vector<std::string> sets;
  } cases[] = {
      {"TLS CA File, address", "https://127.0.0.1", {"TLS CA File=" + cert.cert.string()}},
      {"TLS CA File, name", "https://localhost", {"TLS CA File=" + cert.cert.string()}},
      {"TLS Pin as printed", "https://127.0.0.1", {"TLS Pin=" + cert.fingerprint}},
      {"TLS Pin bare", "https://127.0.0.1", {"TLS Pin=" + barePin}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The mounts are named by case index, so a previous case's mount, which must disappear, is
    // never taken for this one.
    const std::string mount = "tls" + std::to_string(&c - cases) + ".aac";
    Process program;
    ASSERT_TRUE(program.Start(Args(5, c.url, mount, c.sets), dir.path() / "program.out", Env(), true));
    ASSERT_TRUE(MountListed(*ice, mount, 15s)) << program.Output() << ice->StatusJson();
    EXPECT_NE(program.Output().find("https://"), std::string::npos) << program.Output();
    const fs::path heard = dir.path() / ("heard" + std::to_string(&c - cases) + ".aac");
    // The listener skips certificate checks, so that only the program's own checks are under test.
    RunCommand({"ffmpeg", "-v", "error", "-y", "-tls_verify", "0", "-t", "4", "-i",
                "https://127.0.0.1:" + std::to_string(port) + "/" + mount, "-c", "copy", "-f", "adts", heard.string()},
               dir.path() / "ffmpeg.out", 40s);
    const ToneInfo tone = MeasureTone(heard, 44100, dir.path());
    EXPECT_NEAR(tone.frequencyHz, 1000.0, 15.0) << ReadFileText(dir.path() / "ffmpeg.out");
    EXPECT_NEAR(tone.peakDbfs, -18.0, 2.0);
    const std::string title = "Over TLS " + std::to_string(&c - cases);
    // A line written to the program's input becomes the title, which the server then reports in
    // its status JSON.
    ASSERT_TRUE(program.WriteLine(title));
    EXPECT_TRUE(
        WaitFor(10s, [&] { return ice->StatusJson().find("\"title\":\"" + title + "\"") != std::string::npos; }))
        << program.Output() << ice->StatusJson();
    EXPECT_EQ(program.Stop(SIGTERM, 5s), 0) << program.Output();
    EXPECT_EQ(CountLines(program.Output(), "Retrying"), 0) << program.Output();
    // The mount is given up at once (a TLS source that only says goodbye
    // would keep it busy on this server).
    EXPECT_TRUE(WaitFor(5s, [&] { return ice->StatusJson().find("/" + mount + "\"") == std::string::npos; }));
  }
}

TEST_F(TlsStreamTest, ShoutcastSourceAndItsTitlesOverTls) {
  const Certificate cert = MakeCertificate(dir.path() / "cert", "localhost", "DNS:localhost,IP:127.0.0.1");
  auto ice = StartTlsIcecast(cert);
  Process program;
  // The method 3 run sets "ignored" as its Filename, yet the server lists the mount "stream".
  ASSERT_TRUE(program.Start(Args(3, "https://127.0.0.1", "ignored", {"TLS CA File=" + cert.cert.string()}),
                            dir.path() / "program.out", Env(), true));
  ASSERT_TRUE(MountListed(*ice, "stream", 15s)) << program.Output() << ice->StatusJson();
  // The log must name port + 1, the port after the one that was set, as the destination.
  EXPECT_NE(program.Output().find("127.0.0.1:" + std::to_string(port + 1)), std::string::npos) << program.Output();
  ASSERT_TRUE(program.WriteLine("Legacy Over TLS"));
  EXPECT_TRUE(
      WaitFor(10s, [&] { return ice->StatusJson().find("\"title\":\"Legacy Over TLS\"") != std::string::npos; }))
      << program.Output() << ice->StatusJson();
  EXPECT_EQ(program.Stop(SIGTERM, 5s), 0);
  EXPECT_EQ(CountLines(program.Output(), "Retrying"), 0) << program.Output();
}

TEST_F(TlsStreamTest, PlainAndTlsPortsMixedUpAreToldSo) {
  const Certificate cert = MakeCertificate(dir.path() / "cert", "localhost", "DNS:localhost,IP:127.0.0.1");
  auto ice = StartTlsIcecast(cert);
  Process plain;
  ASSERT_TRUE(plain.Start(Args(5, "http://127.0.0.1", "plain.aac", {}), dir.path() / "plain.out", Env()));
  EXPECT_TRUE(WaitFor(10s, [&] { return plain.Output().find("use an https:// URL") != std::string::npos; }))
      << plain.Output();
  EXPECT_EQ(plain.Stop(SIGTERM, 5s), 0);

  // A server that answers a TLS hello in plain HTTP.
  TestListener http(0);
  ASSERT_TRUE(http.ok());
  std::atomic<bool> done{false};
  // Accepts in 100 ms slices so that done is seen promptly. It waits up to 2 s for the client's
  // first bytes (the TLS hello), then answers with a plain HTTP 400.
  std::thread server([&] {
    while (!done) {
      UniqueFd c = http.Accept(100);
      if (!c) continue;
      char buffer[512];
      pollfd p{c.get(), POLLIN, 0};
      if (::poll(&p, 1, 2000) == 1 && ::recv(c.get(), buffer, sizeof buffer, 0) > 0)
        SendAll(c.get(), "HTTP/1.0 400 Bad Request\r\n\r\n");
    }
  });
  // Args reads port when it is called, so this must come before the arguments are built.
  port = http.port();
  Process tls;
  ASSERT_TRUE(tls.Start(Args(5, "https://127.0.0.1", "x.aac", {}), dir.path() / "tls.out", Env()));
  EXPECT_TRUE(WaitFor(10s, [&] {
    return tls.Output().find("the server does not speak TLS on this port") != std::string::npos;
  })) << tls.Output();
  EXPECT_EQ(tls.Stop(SIGTERM, 5s), 0);
  // The accept loop checks done between slices, so join returns once the current accept or poll
  // ends.
  done = true;
  server.join();
}

TEST_F(TlsStreamTest, ServerRestartOverTlsIsBackOnAirSoonAfterTheServerAnswers) {
  const Certificate cert = MakeCertificate(dir.path() / "cert", "localhost", "DNS:localhost,IP:127.0.0.1");
  auto ice = StartTlsIcecast(cert, "ice1");
  Process program;
  ASSERT_TRUE(program.Start(Args(5, "https://127.0.0.1", "restart.aac", {"TLS CA File=" + cert.cert.string()}),
                            dir.path() / "program.out", Env(), true));
  ASSERT_TRUE(MountListed(*ice, "restart.aac", 15s)) << program.Output();
  ASSERT_TRUE(program.WriteLine("Before The Restart"));
  ASSERT_TRUE(WaitFor(10s, [&] { return ice->StatusJson().find("Before The Restart") != std::string::npos; }));

  // The first server is dropped; the wait below confirms the program noticed it through a retry
  // line.
  ice.reset();
  ASSERT_TRUE(WaitFor(20s, [&] { return CountLines(program.Output(), "Retrying: ") >= 1; })) << program.Output();
  ice = StartTlsIcecast(cert, "ice2");  // returns once the server answers
  // Timing starts once the new server answers. Only the program's reconnect delay is measured, not
  // the server's start-up.
  const auto answering = std::chrono::steady_clock::now();
  EXPECT_TRUE(MountListed(*ice, "restart.aac", 10s)) << program.Output();
  const auto back = std::chrono::steady_clock::now() - answering;
  std::cout << "back on air " << std::chrono::duration_cast<std::chrono::milliseconds>(back).count()
            << " ms after the server answered\n";
  EXPECT_LT(back, 5s) << "refused connects retry after a second's pause";
  // Nothing is written to the program's input after the restart, so the title must be sent again
  // by the program itself.
  EXPECT_TRUE(WaitFor(10s, [&] { return ice->StatusJson().find("Before The Restart") != std::string::npos; }))
      << ice->StatusJson();
  EXPECT_EQ(program.Stop(SIGTERM, 5s), 0);
}

TEST_F(TlsStreamTest, StopDuringAHandshakeThatNeverCompletesEndsAtOnce) {
  // Accepts and never says a word.
  TestListener silent(0);
  ASSERT_TRUE(silent.ok());
  port = silent.port();
  Process program;
  ASSERT_TRUE(program.Start(Args(5, "https://127.0.0.1", "x.aac", {}), dir.path() / "program.out", Env()));
  // Waits up to 10 s for the program's connection. held keeps it open but never answers, so the
  // handshake cannot complete.
  UniqueFd held = silent.Accept(10000);
  ASSERT_TRUE(held) << program.Output();
  // The hello has arrived: the program waits in the handshake.
  pollfd p{held.get(), POLLIN, 0};
  // Readable means the client's hello has arrived; it is neither read nor answered.
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  // A short pause so that the program is well inside its wait for the handshake.
  std::this_thread::sleep_for(500ms);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(program.Stop(SIGTERM, 5s), 0) << program.Output();
  const auto took = std::chrono::steady_clock::now() - before;
  std::cout << "stopped " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << " ms after SIGTERM\n";
  // The stop must take under 2 s, well below Stop's 5 s limit, so a stop that lingers in the
  // handshake shows up.
  EXPECT_LT(took, 2s);
  // The stop must end the attempt without reporting it as a failed connection.
  EXPECT_EQ(CountLines(program.Output(), "Retrying"), 0) << program.Output();
}

}  // namespace
}  // namespace vantrel::testing
