#pragma once

// A small Ultravox 3 broadcast receiver for tests: it accepts broadcasters on
// 127.0.0.1, answers their POST with "HTTP/1.1 100 Continue" (or refuses a
// wrong UID/token), then reads framed Ultravox messages and records them.
// One connection at a time; it runs its own thread and stops by itself when
// destroyed.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/event.hpp"
#include "core/unique_fd.hpp"

namespace vantrel::testing {

struct UltravoxMessage {
  std::uint8_t qos = 0;         // second byte of the header
  std::uint16_t classType = 0;  // class (4 bits) and type (12 bits)
  std::vector<std::uint8_t> payload;

  bool IsAudio() const { return classType == 0x8003; }
  bool IsXmlMetadata() const { return classType == 0x3901; }
  // For a metadata message: the text after the 6-byte metadata header.
  std::string MetadataText() const;
};

class UltravoxTestServer {
 public:
  struct Options {
    // When set, a broadcaster must send exactly these UID and token headers.
    bool checkCredentials = false;
    std::string uid;
    std::string token;
    std::string refusal = "HTTP/1.1 401 Unauthorized\r\n\r\n";
  };

  UltravoxTestServer();
  explicit UltravoxTestServer(Options options);
  ~UltravoxTestServer();
  UltravoxTestServer(const UltravoxTestServer&) = delete;
  UltravoxTestServer& operator=(const UltravoxTestServer&) = delete;

  bool ok() const { return listenFd_.valid(); }
  std::uint16_t port() const { return port_; }

  // Bounded waits for what the broadcaster sent; true when it came in time.
  bool WaitForRequest(int timeoutMs);
  bool WaitForMessages(std::size_t count, int timeoutMs);
  // True once the current broadcaster has closed its connection.
  bool WaitForDisconnect(int timeoutMs);

  // The request header block of the last broadcaster, CR LF CR LF included.
  std::string request() const;
  std::vector<UltravoxMessage> messages() const;
  // Messages whose sync byte or trailing zero was wrong; reading stops at the
  // first one.
  int framingErrors() const;
  int connections() const;
  bool refusedLast() const;

 private:
  void Run();
  void Serve(UniqueFd fd);
  bool ReadExact(int fd, void* buffer, std::size_t count);
  bool CheckCredentials(const std::string& request) const;

  Options options_;
  UniqueFd listenFd_;
  std::uint16_t port_ = 0;
  Event quit_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string request_;
  std::vector<UltravoxMessage> messages_;
  int framingErrors_ = 0;
  int connections_ = 0;
  bool connected_ = false;
  bool refused_ = false;

  std::thread thread_;
};

}  // namespace vantrel::testing
