/*
 * Runs a loopback Ultravox receiver for tests on its own thread, which accepts one broadcaster at
 * a time and serves it to completion. Serve reads the HTTP header block, checks its form and
 * credentials, and then either refuses it or sends 100 Continue. It then decodes framed messages
 * until the peer closes, a frame is bad, or quit_ is set. Everything the test reads is kept under
 * mutex_, and changed_ is notified on each change, which is what the Wait methods block on. The
 * destructor sets quit_, which both poll loops watch, and then joins the thread.
 */
#include "http_out/ultravox_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace vantrel::testing {

namespace {

constexpr int kIdlePollMs = 50;
// Caps the header block: after 8192 bytes Serve stops reading even without a blank line and judges
// what it has.
constexpr std::size_t kMaxRequest = 8192;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The value of a header line ("Name: value"), names compared without case.
std::string HeaderValue(const std::string& request, const std::string& name) {
  const std::string lowered = Lower(request);
  // The leading CR LF matches only at a line start, so the request line is never taken as a
  // header; "Expect" becomes "\r\nexpect:".
  const std::string key = "\r\n" + Lower(name) + ":";
  const auto at = lowered.find(key);
  if (at == std::string::npos) return {};
  // Offsets found in the lowered copy are valid in request, because lowering each byte keeps the
  // length.
  auto begin = at + key.size();
  while (begin < request.size() && request[begin] == ' ') ++begin;
  const auto end = request.find("\r\n", begin);
  return request.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

std::string UltravoxMessage::MetadataText() const {
  // Payloads shorter than the 6-byte metadata header give empty text.
  if (payload.size() < 6) return {};
  return std::string(payload.begin() + 6, payload.end());
}

UltravoxTestServer::UltravoxTestServer() : UltravoxTestServer(Options{}) {}

UltravoxTestServer::UltravoxTestServer(Options options) : options_(std::move(options)) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sa has port 0, so the kernel picks a free port, which getsockname reads back; on any failure
  // listenFd_ stays empty, so ok() is false and no thread starts.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd.get(), 4) != 0) return;
  socklen_t len = sizeof sa;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  listenFd_ = std::move(fd);
  // The thread starts last, so Run sees listenFd_ and port_ already set.
  thread_ = std::thread([this] { Run(); });
}

UltravoxTestServer::~UltravoxTestServer() {
  // quit_ wakes the poll in Run and the one in ReadExact, so the join returns even in the middle
  // of a connection.
  quit_.Set();
  if (thread_.joinable()) thread_.join();
}

void UltravoxTestServer::Run() {
  for (;;) {
    pollfd p[2] = {{quit_.fd(), POLLIN, 0}, {listenFd_.get(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Quit is checked before accept, so a connection still pending at shutdown is never served.
    if (p[0].revents != 0) return;
    if (p[1].revents != 0) {
      UniqueFd client(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      // Serve runs on this thread, so further connects wait in the backlog of 4 until it returns.
      if (client) Serve(std::move(client));
    }
  }
}

// Reads count bytes, giving up when told to quit or when the peer closes.
bool UltravoxTestServer::ReadExact(int fd, void* buffer, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t got = 0;
  while (got < count) {
    pollfd p[2] = {{quit_.fd(), POLLIN, 0}, {fd, POLLIN, 0}};
    const int r = ::poll(p, 2, kIdlePollMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || p[0].revents != 0) return false;
    if (p[1].revents == 0) continue;
    const ssize_t n = ::recv(fd, out + got, count - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool UltravoxTestServer::CheckCredentials(const std::string& request) const {
  if (!options_.checkCredentials) return true;
  return HeaderValue(request, "Ultravox-UID") == options_.uid &&
         HeaderValue(request, "Ultravox-Auth-Token") == options_.token;
}

void UltravoxTestServer::Serve(UniqueFd fd) {
  std::string request;
  // One byte at a time, so nothing past the blank line is consumed; those bytes belong to the
  // message stream.
  while (request.size() < kMaxRequest &&
         (request.size() < 4 || request.compare(request.size() - 4, 4, "\r\n\r\n") != 0)) {
    char c;
    if (!ReadExact(fd.get(), &c, 1)) return;
    request.push_back(c);
  }
  const bool wellFormed = request.rfind("POST /", 0) == 0 && request.find(" HTTP/1.1\r\n") != std::string::npos &&
                          Lower(HeaderValue(request, "Expect")) == "100-continue";
  const bool accepted = wellFormed && CheckCredentials(request);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    request_ = request;
    messages_.clear();
    framingErrors_ = 0;
    ++connections_;
    connected_ = true;
    refused_ = !accepted;
  }
  changed_.notify_all();
  auto disconnected = [this] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      connected_ = false;
    }
    changed_.notify_all();
  };
  if (!accepted) {
    // A malformed request gets 400, and wrong credentials get the configured refusal.
    const std::string answer = wellFormed ? options_.refusal : std::string("HTTP/1.1 400 Bad Request\r\n\r\n");
    ::send(fd.get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    disconnected();
    return;
  }
  static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  ::send(fd.get(), kContinue.data(), kContinue.size(), MSG_NOSIGNAL);

  for (;;) {
    std::uint8_t header[6];
    if (!ReadExact(fd.get(), header, sizeof header)) break;
    UltravoxMessage m;
    m.qos = header[1];
    // Frame: sync byte 0x5A, qos, big-endian class/type, big-endian length (up to 65535), payload,
    // then a zero byte; bytes 0x80 0x03 give 0x8003, audio.
    m.classType = static_cast<std::uint16_t>(header[2] << 8 | header[3]);
    const std::size_t length = static_cast<std::size_t>(header[4] << 8 | header[5]);
    m.payload.resize(length);
    std::uint8_t trailer = 0xFF;
    if ((length > 0 && !ReadExact(fd.get(), m.payload.data(), length)) || !ReadExact(fd.get(), &trailer, 1)) break;
    std::lock_guard<std::mutex> lock(mutex_);
    // Sync and trailer are checked only after the whole frame is read, and a bad frame is not
    // recorded.
    if (header[0] != 0x5A || trailer != 0x00) {
      ++framingErrors_;
      break;
    }
    messages_.push_back(std::move(m));
    changed_.notify_all();
  }
  disconnected();
}

bool UltravoxTestServer::WaitForRequest(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // request_ is never cleared, so after a first connection this returns true at once.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !request_.empty(); });
}

bool UltravoxTestServer::WaitForMessages(std::size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this, count] { return messages_.size() >= count; });
}

bool UltravoxTestServer::WaitForDisconnect(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Requiring connections_ > 0 keeps this from being true before any broadcaster has connected.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return connections_ > 0 && !connected_; });
}

std::string UltravoxTestServer::request() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return request_;
}

std::vector<UltravoxMessage> UltravoxTestServer::messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

int UltravoxTestServer::framingErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return framingErrors_;
}

int UltravoxTestServer::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

bool UltravoxTestServer::refusedLast() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

}  // namespace vantrel::testing
