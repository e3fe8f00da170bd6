// Addresses, connects and the whole "connect, send, read the reply" exchange
// against loopback peers on 127.0.0.1 and ::1.

#include "core/exchange.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/event.hpp"
#include "core/net_address.hpp"
#include "core/result_codes.hpp"
#include "core/wait_any.hpp"
#include "http_out/loopback.hpp"

namespace vantrel {
namespace {

constexpr int kWaitMs = 5000;

// A listener on the loopback address of the family; port() is 0 when the
// system has no such loopback.
class Listener {
 public:
  explicit Listener(int family, int backlog = 8) {
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET6) {
      auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
      sa->sin6_family = AF_INET6;
      sa->sin6_addr = in6addr_loopback;
      length = sizeof *sa;
    } else {
      auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
      sa->sin_family = AF_INET;
      sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *sa;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd.get(), backlog) != 0)
      return;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &length);
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    fd_ = std::move(fd);
  }
  std::uint16_t port() const { return port_; }
  UniqueFd Accept(int timeoutMs) {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return UniqueFd();
    return UniqueFd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

// What the peer does once it has read the whole request.
enum class Peer {
  kAnswerAndClose,  // sends the answer, closes
  kAnswerAndStay,   // sends the answer, keeps the connection until the end
  kClose,           // closes without a word
  kSilent,          // says nothing and keeps the connection until the end
};

constexpr std::string_view kRequest = "GET /status HTTP/1.0\r\n\r\n";

// Accepts one connection, reads the request and acts; `got` is set once the
// request is in. The peer thread ends when `done` is set.
struct PeerThread {
  Event got{/*manualReset=*/true};
  Event done{/*manualReset=*/true};
  std::thread thread;

  // The request as the peer read it (the thread writes it under the lock).
  std::string Request() {
    const std::lock_guard<std::mutex> lock(mutex);
    return request;
  }

  void Run(Listener& listener, Peer peer, const std::string& answer) {
    thread = std::thread([this, &listener, peer, answer] {
      UniqueFd fd = listener.Accept(kWaitMs);
      if (!fd) return;
      std::string read = testing::ReadUntil(fd.get(), "\r\n\r\n", kWaitMs);
      {
        const std::lock_guard<std::mutex> lock(mutex);
        request = std::move(read);
      }
      got.Set();
      if (peer == Peer::kAnswerAndClose || peer == Peer::kAnswerAndStay) testing::SendAll(fd.get(), answer);
      if (peer == Peer::kAnswerAndClose || peer == Peer::kClose) return;
      done.Wait(-1);
    });
  }
  ~PeerThread() {
    done.Set();
    if (thread.joinable()) thread.join();
  }

 private:
  std::mutex mutex;
  std::string request;
};

struct ExchangeCase {
  const char* name;
  int family;
  Peer peer;
  std::string answer;
  bool untilClosed;
  std::size_t replyBytes;
  bool stopOnceRequestIsIn;  // the stop comes while the reply is awaited
  ExchangeStatus status;
  std::string reply;
  bool peerClosed;
  bool timedOut;
};

TEST(Exchange, RequestAndReplyCases) {
  const std::string longAnswer(3000, 'x');
  const std::vector<ExchangeCase> cases = {
      {"reply read to the close", AF_INET, Peer::kAnswerAndClose, "TITLE=News\r\n", true, 4096, false,
       ExchangeStatus::kDone, "TITLE=News\r\n", true, false},
      {"reply over IPv6 loopback", AF_INET6, Peer::kAnswerAndClose, "OK\r\n", true, 4096, false,
       ExchangeStatus::kDone, "OK\r\n", true, false},
      {"peer closes without a reply", AF_INET, Peer::kClose, "", true, 4096, false, ExchangeStatus::kDone, "",
       true, false},
      {"first piece is enough", AF_INET, Peer::kAnswerAndStay, "HTTP/1.0 200 OK\r\n\r\nTITLE=A\r\n", false, 4096,
       false, ExchangeStatus::kDone, "HTTP/1.0 200 OK\r\n\r\nTITLE=A\r\n", false, false},
      {"no more than replyBytes", AF_INET, Peer::kAnswerAndClose, longAnswer, true, 1000, false,
       ExchangeStatus::kDone, longAnswer.substr(0, 1000), false, false},
      {"bounded wait expires", AF_INET, Peer::kSilent, "", true, 4096, false, ExchangeStatus::kFailed, "", false,
       true},
      {"part of a reply, then the limit", AF_INET, Peer::kAnswerAndStay, "HTTP/1.0 200", true, 4096, false,
       ExchangeStatus::kDone, "HTTP/1.0 200", false, true},
      {"stop during the read", AF_INET, Peer::kSilent, "", true, 4096, true, ExchangeStatus::kStopped, "", false,
       false},
  };
  for (const auto& k : cases) {
    Listener listener(k.family);
    if (listener.port() == 0 && k.family == AF_INET6) {
      std::printf("[  SKIPPED ] %s: no IPv6 loopback here\n", k.name);
      continue;
    }
    ASSERT_NE(listener.port(), 0) << k.name;
    PeerThread peer;
    peer.Run(listener, k.peer, k.answer);
    StopSignal stop;
    std::thread stopper;
    if (k.stopOnceRequestIsIn) {
      stopper = std::thread([&] {
        if (peer.got.Wait(kWaitMs)) stop.Set();
      });
    }
    ExchangeLimits limits;
    limits.connectMs = kWaitMs;
    limits.sendMs = kWaitMs;
    // A silent peer is waited for briefly; a stop must come long before
    // a limit that would hide it.
    limits.replyMs = k.timedOut ? 300 : 60000;
    limits.replyBytes = k.replyBytes;
    limits.untilClosed = k.untilClosed;
    const std::string host = k.family == AF_INET6 ? "::1" : "127.0.0.1";
    const ExchangeResult r = Exchange(host, listener.port(), kRequest, limits, &stop, nullptr);
    if (stopper.joinable()) stopper.join();
    EXPECT_EQ(r.status, k.status) << k.name << ": " << r.error;
    EXPECT_EQ(r.reply, k.reply) << k.name;
    EXPECT_EQ(r.peerClosed, k.peerClosed) << k.name;
    EXPECT_EQ(r.timedOut, k.timedOut) << k.name;
    EXPECT_EQ(r.error.empty(), k.status != ExchangeStatus::kFailed) << k.name << ": " << r.error;
    EXPECT_TRUE(peer.got.Wait(0)) << k.name;
    EXPECT_EQ(peer.Request(), kRequest) << k.name;
    const std::string port = std::to_string(listener.port());
    EXPECT_EQ(r.peer, k.family == AF_INET6 ? "[::1]:" + port : "127.0.0.1:" + port) << k.name;
  }
}

TEST(Exchange, ConnectRefusedSaysSo) {
  StopSignal stop;
  const ExchangeResult r = Exchange("127.0.0.1", testing::ClosedPort(), kRequest, ExchangeLimits{}, &stop, nullptr);
  EXPECT_EQ(r.status, ExchangeStatus::kFailed);
  EXPECT_NE(r.error.find("Connection refused"), std::string::npos) << r.error;
  EXPECT_TRUE(r.reply.empty());
}

// Fills the listener's accept queue so that further connects hang. False
// when this system does not let them hang.
bool FillBacklog(std::uint16_t port, std::vector<UniqueFd>& held) {
  NetAddress a;
  std::string error;
  if (!ResolveHost("127.0.0.1", port, a, error)) return false;
  for (int i = 0; i < 64; ++i) {
    UniqueFd fd = CreateStreamSocket(a.family);
    StartConnect(fd.get(), a);
    WaitAny({WaitItem::ForSocket(fd.get(), POLLOUT)}, 100);
    const bool connected = PollConnectState(fd.get()) == ConnectState::kConnected;
    held.push_back(std::move(fd));
    if (!connected) return true;
  }
  return false;
}

// Either event ends a wait: the first during a hanging connect, the second
// during a name lookup that would take far longer than any test; without
// one, the connect wait ends at its limit.
TEST(Exchange, StopDuringConnectAndDuringLookup) {
  Listener listener(AF_INET, /*backlog=*/0);
  ASSERT_NE(listener.port(), 0);
  std::vector<UniqueFd> held;
  if (!FillBacklog(listener.port(), held)) GTEST_SKIP() << "connects to a full listener do not hang here";
  {
    // The address is a literal, so the first wait is the connect's.
    StopSignal stop;
    Event interrupt(/*manualReset=*/true);
    stop.Set();
    ExchangeLimits limits;
    limits.connectMs = 60000;
    const ExchangeResult r = Exchange("127.0.0.1", listener.port(), kRequest, limits, &stop, &interrupt);
    EXPECT_EQ(r.status, ExchangeStatus::kStopped) << r.error;
  }
  {
    // Without a stop the connect wait ends at its limit.
    StopSignal stop;
    ExchangeLimits limits;
    limits.connectMs = 200;
    const ExchangeResult r = Exchange("127.0.0.1", listener.port(), kRequest, limits, &stop, nullptr);
    EXPECT_EQ(r.status, ExchangeStatus::kFailed);
    EXPECT_EQ(r.error, "no connection to 127.0.0.1:" + std::to_string(listener.port()) + " within 200 ms");
  }
  {
    struct Gate {
      std::mutex lock;
      std::condition_variable cv;
      bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    SetHostLookupForTests([gate](const std::string&, NetAddress&, std::string& reason) {
      std::unique_lock lock(gate->lock);
      gate->cv.wait(lock, [&] { return gate->open; });
      reason = "released";
      return false;
    });
    StopSignal stop;
    Event interrupt(/*manualReset=*/true);
    interrupt.Set();
    ExchangeLimits limits;
    limits.connectMs = 60000;
    const ExchangeResult r = Exchange("slow.invalid", 80, kRequest, limits, &stop, &interrupt);
    EXPECT_EQ(r.status, ExchangeStatus::kStopped) << r.error;
    EXPECT_EQ(r.error, "");
    {
      std::lock_guard lock(gate->lock);
      gate->open = true;
    }
    gate->cv.notify_all();
    SetHostLookupForTests({});
  }
}

// A layer over the socket that refuses (a failed handshake) ends the
// exchange with its words; nothing of the request is sent.
TEST(Exchange, ChannelThatCannotBeMadeEndsTheExchange) {
  Listener listener(AF_INET);
  ASSERT_NE(listener.port(), 0);
  std::string sent;
  std::thread peer([&] {
    UniqueFd fd = listener.Accept(kWaitMs);
    if (fd) sent = testing::ReadToClose(fd.get(), kWaitMs);
  });
  StopSignal stop;
  const ChannelMaker refuse = [](int, int, Event*, Event*, ExchangeResult& result) {
    result.status = ExchangeStatus::kFailed;
    result.error = "certificate not trusted";
    return std::unique_ptr<ExchangeChannel>();
  };
  const ExchangeResult r = Exchange("127.0.0.1", listener.port(), kRequest, ExchangeLimits{}, &stop, nullptr, refuse);
  peer.join();
  EXPECT_EQ(r.status, ExchangeStatus::kFailed);
  EXPECT_EQ(r.error, "certificate not trusted");
  EXPECT_EQ(sent, "");
}

// A name whose only address is IPv6 is reached like any other.
TEST(Exchange, NameWithOnlyAnIpv6AddressIsReached) {
  Listener listener(AF_INET6);
  if (listener.port() == 0) GTEST_SKIP() << "no IPv6 loopback here";
  SetHostLookupForTests([](const std::string& host, NetAddress& out, std::string& reason) {
    if (host != "six.test") {
      reason = "unknown name";
      return false;
    }
    return ResolveHost("::1", 0, out, reason);
  });
  PeerThread peer;
  peer.Run(listener, Peer::kAnswerAndClose, "TITLE=Six\r\n");
  StopSignal stop;
  const ExchangeResult r = Exchange("six.test", listener.port(), kRequest, ExchangeLimits{}, &stop, nullptr);
  SetHostLookupForTests({});
  EXPECT_EQ(r.status, ExchangeStatus::kDone) << r.error;
  EXPECT_EQ(r.reply, "TITLE=Six\r\n");
  EXPECT_EQ(r.peer, "[::1]:" + std::to_string(listener.port()));
  EXPECT_EQ(peer.Request(), kRequest);
}

struct ResolveCase {
  const char* host;
  int family;
  std::string text;  // AddressText for port 8000; empty when it fails
};

TEST(NetAddress, ResolvesLiteralsAndRejectsEmpty) {
  const std::vector<ResolveCase> cases = {
      {"127.0.0.1", AF_INET, "127.0.0.1:8000"},
      {"::1", AF_INET6, "[::1]:8000"},
      {"", AF_UNSPEC, ""},
  };
  for (const auto& k : cases) {
    NetAddress a;
    std::string error;
    const bool found = ResolveHost(k.host, 8000, a, error);
    EXPECT_EQ(found, !k.text.empty()) << k.host << ": " << error;
    if (!found) {
      EXPECT_FALSE(error.empty()) << k.host;
      continue;
    }
    EXPECT_EQ(a.family, k.family) << k.host;
    EXPECT_EQ(AddressText(a), k.text) << k.host;
    EXPECT_EQ(HostText(a), k.host) << k.host;
    // The stop-aware lookup takes a literal at once, whatever the events say.
    StopSignal stop;
    stop.Set();
    NetAddress b;
    EXPECT_EQ(ResolveHost(k.host, 8000, b, error, &stop, nullptr), LookupResult::kFound) << k.host;
    EXPECT_EQ(AddressText(b), k.text) << k.host;
  }
}

TEST(NetAddress, RefusedConnectIsNeverConnected) {
  NetAddress a;
  std::string error;
  ASSERT_TRUE(ResolveHost("127.0.0.1", testing::ClosedPort(), a, error));
  UniqueFd fd = CreateStreamSocket(a.family);
  ASSERT_TRUE(fd);
  const int r = StartConnect(fd.get(), a);
  ASSERT_TRUE(r == kFail || r == kInProgress) << r;
  if (r == kFail) return;
  // Asked repeatedly: reading SO_ERROR once must not turn it into success.
  WaitAny({WaitItem::ForSocket(fd.get(), POLLOUT)}, kWaitMs);
  int reason = 0;
  EXPECT_EQ(PollConnectState(fd.get(), &reason), ConnectState::kFailed);
  EXPECT_EQ(reason, ECONNREFUSED);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(PollConnectState(fd.get()), ConnectState::kFailed);
}

TEST(NetAddress, ConnectedSocketIsConnected) {
  for (const int family : {AF_INET, AF_INET6}) {
    Listener listener(family);
    if (listener.port() == 0 && family == AF_INET6) continue;  // no IPv6 loopback here
    ASSERT_NE(listener.port(), 0);
    NetAddress a;
    std::string error;
    ASSERT_TRUE(ResolveHost(family == AF_INET6 ? "::1" : "127.0.0.1", listener.port(), a, error));
    UniqueFd fd = CreateStreamSocket(a.family);
    ASSERT_TRUE(fd);
    const int r = StartConnect(fd.get(), a);
    ASSERT_TRUE(r == kOk || r == kInProgress) << r;
    UniqueFd peer = listener.Accept(kWaitMs);
    ASSERT_TRUE(peer);
    WaitAny({WaitItem::ForSocket(fd.get(), POLLOUT)}, kWaitMs);
    EXPECT_EQ(PollConnectState(fd.get()), ConnectState::kConnected) << family;
    EXPECT_EQ(PollConnectState(fd.get()), ConnectState::kConnected) << family;
  }
}

}  // namespace
}  // namespace vantrel
