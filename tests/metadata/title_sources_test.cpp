// The threaded title sources against real peers on loopback and a pty pair,
// and the title file on a temporary folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pty.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/event.hpp"
#include "core/log.hpp"
#include "core/unique_fd.hpp"
#include "metadata/http_title_poller.hpp"
#include "metadata/serial_title_reader.hpp"
#include "metadata/tcp_title_listener.hpp"
#include "metadata/title_file.hpp"
#include "metadata/title_parsers.hpp"
#include "metadata/title_source_link.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using SteadyClock = std::chrono::steady_clock;

// Collects what the sources post, from their threads.
class RecordingLink : public TitleSourceLink {
 public:
  // Each post is stored with a prefix naming its kind, so tests compare plain strings such as
  // 'tcp:Joe - Song'; a TCP failure is stored as its number.
  void PostSerialRecord(const std::string& r) override { Add("serial:" + r); }
  void PostTcpTitle(const std::string& t) override { Add("tcp:" + t); }
  void PostHttpTitle(const std::string& t) override { Add("http:" + t); }
  void PostTcpFailure(int kind) override { Add("tcpfail:" + std::to_string(kind)); }

  // Waits until `count` posts have arrived; returns them.
  std::vector<std::string> WaitFor(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    // wait_for also returns on time-out, so the caller may get fewer posts than asked for and must
    // check the size itself.
    cv_.wait_for(lock, limit, [&] { return posts_.size() >= count; });
    return posts_;
  }
  std::vector<std::string> Posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }

 private:
  // Called on the sources' threads; notify_all wakes any WaitFor whose count is now reached.
  void Add(std::string p) {
    std::lock_guard lock(mutex_);
    posts_.push_back(std::move(p));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> posts_;
};

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "vantrel-md-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, which is why the pattern is held in a mutable string.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void WriteBytes(const fs::path& p, const std::string& bytes) {
  // trunc replaces any earlier content; the temporary stream closes, and so flushes, at the end of
  // the statement.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(SerialCollector, RecordsZeroBytesAndTheWrap) {
  // Feed returns a record only on the byte given here as the record end, and leaves that byte out.
  SerialRecordCollector c('\n');
  std::vector<std::string> records;
  auto feed = [&](const std::string& bytes) {
    for (char b : bytes)
      if (auto r = c.Feed(b)) records.push_back(*r);
  };
  feed("ARTIST=Joe\0^TITLE=Song\n"s);
  // A lone end byte yields an empty record rather than nothing.
  feed("\n");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], "ARTIST=Joe^TITLE=Song");  // the zero byte is ignored
  EXPECT_EQ(records[1], "");
  // 1024 bytes wrap to the start: what came before is dropped.
  records.clear();
  feed(std::string(1024, 'a') + "TITLE=Tail\n");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], "TITLE=Tail");
  records.clear();
  // 1023 bytes followed by the end still fit, so the whole run comes back.
  feed(std::string(1023, 'b') + "\n");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], std::string(1023, 'b'));
}

TEST(TitleFile, ConsumesTheFileAndLeavesNoWorkingCopy) {
  TempFolder dir;
  const fs::path file = dir.path() / "title.txt";
  EXPECT_FALSE(PollTitleFile(file.string()).has_value());  // missing: nothing
  WriteBytes(file, "ARTIST - TITLE\r\nsecond line\r\n");
  EXPECT_EQ(PollTitleFile(file.string()), "ARTIST - TITLE");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(dir.path() / "title.txt.tmp"));
  EXPECT_FALSE(PollTitleFile(file.string()).has_value());  // consumed

  // UTF-16 with the FF FE mark; unlike 8-bit text, its CR LF stays in the title.
  WriteBytes(file,
             "\xFF\xFE"
             "O\0n\0e\0\r\0\n\0T\0w\0o\0"s);
  EXPECT_EQ(PollTitleFile(file.string()), "One\r\nTwo");
  WriteBytes(file, "");
  EXPECT_EQ(PollTitleFile(file.string()), "");  // an empty file gives an empty title
  // An older working copy is replaced.
  WriteBytes(dir.path() / "title.txt.tmp", "stale");
  WriteBytes(file,
             "\xEF\xBB\xBF"
             "fresh");
  EXPECT_EQ(PollTitleFile(file.string()), "fresh");
  EXPECT_FALSE(fs::exists(dir.path() / "title.txt.tmp"));
  EXPECT_FALSE(PollTitleFile("").has_value());
  // A folder of that name is no title file and stays where it is.
  fs::create_directory(file);
  EXPECT_FALSE(PollTitleFile(file.string()).has_value());
  EXPECT_TRUE(fs::is_directory(file));
}

// A pty pair: the reader opens the slave through VANTREL_SERIAL_DEVICE, the
// test writes into the master.
class SerialPty : public ::testing::Test {
 protected:
  // openpty gives a connected pair whose slave name goes into the variable, so the reader opens
  // that pty instead of a real port.
  void SetUp() override {
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    master_.reset(master);
    slave_.reset(slave);  // kept open so the line does not hang up
    ::setenv("VANTREL_SERIAL_DEVICE", name, 1);
  }
  // Clearing the variable keeps later tests from being sent to a pty that no longer exists.
  void TearDown() override { ::unsetenv("VANTREL_SERIAL_DEVICE"); }
  void Write(const std::string& bytes) {
    ASSERT_EQ(::write(master_.get(), bytes.data(), bytes.size()), (ssize_t)bytes.size());
  }

  // The test writes into master_, and slave_ is also used to read back the line settings the
  // reader applied.
  UniqueFd master_, slave_;
};

TEST_F(SerialPty, BothRecordFormatsAndTheirParsing) {
  // Each row gives the serial type, the end byte passed to Open, the bytes written, the record the
  // reader must post without its end byte, and the title that record parses to.
  struct Case {
    int type;
    char end;
    std::string bytes;
    std::string record;
    std::string title;
  } cases[] = {
      {kMetadataSerialSimian, kSimianRecordEnd, "ARTIST=Joe^TITLE=Song^ALBUM=Best^YEAR=1999\n",
       "ARTIST=Joe^TITLE=Song^ALBUM=Best^YEAR=1999", "Joe - Song - Best - 1999"},
      {kMetadataSerialNexgen, kNexgenRecordEnd, "~ARTIST=Joe~TITLE=Song^", "~ARTIST=Joe~TITLE=Song", "Joe - Song"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    RecordingLink link;
    SerialTitleReader reader(link);
    // Open returns 1 on success; with the variable set, the port number does not choose the
    // device.
    ASSERT_EQ(reader.Open(7, c.end, 2), 1) << reader.LastError();
    // Sent in two pieces, as a slow line would deliver it.
    Write(c.bytes.substr(0, 5));
    // The pause delivers the first five bytes on their own, so the reader must build the record
    // across reads.
    std::this_thread::sleep_for(50ms);
    Write(c.bytes.substr(5));
    const auto posts = link.WaitFor(1);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0], "serial:" + c.record);
    // The reader posts the raw record; parsing is a separate step, checked here with the same
    // type.
    EXPECT_EQ(ParseSerialRecord(c.record, c.type), c.title);
    const auto before = SteadyClock::now();
    reader.Stop();
    EXPECT_LT(SteadyClock::now() - before, 5s);  // the stop bound
  }
}

TEST_F(SerialPty, ThePortIsConfiguredRawAt9600And8N1) {
  RecordingLink link;
  SerialTitleReader reader(link);
  // Open must have configured the line before it returns, since the attributes are read back from
  // the slave straight after.
  ASSERT_EQ(reader.Open(1, '\n', 2), 1);
  termios tio{};
  ASSERT_EQ(::tcgetattr(slave_.get(), &tio), 0);
  EXPECT_EQ(cfgetispeed(&tio), B9600);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
  // With canonical mode off, the reader gets bytes as they arrive instead of edited lines.
  EXPECT_EQ(tio.c_lflag & ICANON, 0u);
  // CR stays CR (no translation) and arrives inside the record.
  Write("TITLE=A\rB\n");
  const auto posts = link.WaitFor(1);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0], "serial:TITLE=A\rB");
}

TEST(SerialPort, OpenFailuresAndTheDevicePath) {
  ::unsetenv("VANTREL_SERIAL_DEVICE");
  // Without the variable, the port number picks the device name, and port 3 gives /dev/ttyS2.
  EXPECT_EQ(SerialTitleReader::DevicePath(3), "/dev/ttyS2");
  ::setenv("VANTREL_SERIAL_DEVICE", "/nonexistent/ttyX", 1);
  EXPECT_EQ(SerialTitleReader::DevicePath(3), "/nonexistent/ttyX");
  RecordingLink link;
  SerialTitleReader reader(link);
  // Open returns 0 on failure, and LastError tells a missing device (kPortNotFound) from a file
  // that cannot be set up as a terminal (kOtherFailure).
  EXPECT_EQ(reader.Open(3, '\n', 2), 0);
  EXPECT_EQ(reader.LastError(), SerialTitleReader::kPortNotFound);
  // A file that is no terminal cannot be configured.
  TempFolder dir;
  WriteBytes(dir.path() / "plain", "x");
  ::setenv("VANTREL_SERIAL_DEVICE", (dir.path() / "plain").c_str(), 1);
  EXPECT_EQ(reader.Open(3, '\n', 2), 0);
  EXPECT_EQ(reader.LastError(), SerialTitleReader::kOtherFailure);
  ::unsetenv("VANTREL_SERIAL_DEVICE");
}

// A loopback listener that answers each connection with one canned reply and
// keeps what it received.
class TinyServer {
 public:
  // ipv6: listens on ::1; port() is 0 when that is not possible.
  explicit TinyServer(std::vector<std::string> replies, bool ipv6 = false) : replies_(std::move(replies)) {
    fd_.reset(::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      // The address was bound with port 0, so the kernel picks a port and getsockname reads it
      // back.
      socklen_t n = sizeof a;
      if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_.get(), 5) == 0 &&
          ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port_ = ntohs(a.sin6_port);
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
      ::listen(fd_.get(), 5);
      socklen_t n = sizeof a;
      ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &n);
      port_ = ntohs(a.sin_port);
    }
    // The thread starts only after fd_ and port_ are set, since Run uses fd_.
    thread_ = std::thread([this] { Run(); });
  }
  ~TinyServer() {
    // shutdown on the listening socket makes a blocked accept4 fail, so Run returns and join does
    // not hang.
    done_ = true;
    ::shutdown(fd_.get(), SHUT_RDWR);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::string> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Run() {
    for (std::size_t i = 0; !done_; ++i) {
      UniqueFd c(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) return;
      // A receive time-out of 2 seconds keeps a client that never finishes its request from
      // holding up the thread.
      timeval tv{2, 0};
      ::setsockopt(c.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string request;
      char buf[512];
      // Reads until the blank line that ends the headers, or until the peer closes, fails or times
      // out; whatever arrived is recorded either way.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c.get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      // The i-th connection gets the i-th reply, and once the list runs out the last reply
      // repeats. c closes at the end of the iteration, which ends the reply for the client.
      const std::string& reply = replies_[std::min(i, replies_.size() - 1)];
      ::send(c.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }
  std::vector<std::string> replies_;
  UniqueFd fd_;
  std::uint16_t port_ = 0;
  // Atomic because the destructor writes it while Run reads it on the server thread.
  std::atomic<bool> done_{false};
  std::thread thread_;
  // Guards requests_ only; replies_ is never changed after construction.
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

TEST(HttpPoller, SendsTheRequestAndPostsWhatItFinds) {
  TinyServer server({"HTTP/1.0 200 OK\r\n\r\nARTIST=[Unknown]\r\nTITLE=News\r\n",
                     "HTTP/1.0 200 OK\r\n\r\nnothing to see", "HTTP/1.0 200 OK\r\n\r\nartist=Joe\r\ntitle=Song\r\n"});
  RecordingLink link;
  HttpTitlePoller poller(link, 200);
  poller.Start("http://127.0.0.1http://", server.port());  // every "http://" goes
  const auto posts = link.WaitFor(2);
  poller.Stop();
  ASSERT_GE(posts.size(), 2u);
  EXPECT_EQ(posts[0], "http:News");
  EXPECT_EQ(posts[1], "http:Joe - Song");  // the second answer had no title and posted nothing
  const auto requests = server.Requests();
  // Two posts took at least three polls, because the middle reply posted nothing.
  ASSERT_GE(requests.size(), 3u);
  // The poller sends exactly the bytes of HttpStatusRequest.
  EXPECT_EQ(requests[0], std::string(HttpStatusRequest()));
}

TEST(HttpPoller, AResponseOfTheFullBufferKeepsItsLastByteFree) {
  // 2000 bytes arrive: only 1023 are taken, so the title is cut there.
  const std::string reply = "TITLE=" + std::string(2000 - 6, 'z');
  TinyServer server({reply});
  Event stop(true);
  bool stopped = false;
  // stopped tells whether the stop event cut the poll short; here it must stay false.
  const std::string response = HttpTitlePoller::PollOnce("127.0.0.1", server.port(), stop, stopped);
  EXPECT_FALSE(stopped);
  EXPECT_LE(response.size(), 1023u);
  EXPECT_EQ(response.substr(0, 6), "TITLE=");
}

TEST(HttpPoller, AHostNameIsLookedUp) {
  TinyServer server({"TITLE=By Name\r\n"});
  Event stop(true);
  bool stopped = false;
  EXPECT_EQ(HttpTitlePoller::PollOnce("localhost", server.port(), stop, stopped), "TITLE=By Name\r\n");
  EXPECT_FALSE(stopped);
  // A stop during the lookup ends the poll at once.
  stop.Set();
  EXPECT_TRUE(HttpTitlePoller::PollOnce("localhost", server.port(), stop, stopped).empty());
  EXPECT_TRUE(stopped);
}

TEST(HttpPoller, AnIpv6AddressIsPolled) {
  TinyServer server({"TITLE=Over IPv6\r\n"}, /*ipv6=*/true);
  if (server.port() == 0) GTEST_SKIP() << "no IPv6 loopback here";
  Event stop(true);
  bool stopped = false;
  // The literal IPv6 address is passed without brackets.
  EXPECT_EQ(HttpTitlePoller::PollOnce("::1", server.port(), stop, stopped), "TITLE=Over IPv6\r\n");
  EXPECT_FALSE(stopped);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], std::string(HttpStatusRequest()));
}

TEST(HttpPoller, StopCutsAnUnansweredPollShort) {
  // A listener that accepts (by the backlog) but never answers.
  UniqueFd silent(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(silent.get(), 5), 0);
  socklen_t n = sizeof a;
  ::getsockname(silent.get(), reinterpret_cast<sockaddr*>(&a), &n);
  RecordingLink link;
  HttpTitlePoller poller(link, 10);
  poller.Start("127.0.0.1", ntohs(a.sin_port));
  std::this_thread::sleep_for(300ms);  // the poll now waits for an answer
  const auto before = SteadyClock::now();
  poller.Stop();
  EXPECT_LT(SteadyClock::now() - before, 5s);  // the stop bound
  EXPECT_TRUE(link.Posts().empty());
}

// The same layout as the parser tests' helper, with offset 108 fixed at 1, offset 112 left at 0
// and no size override; only offset 12 can be chosen.
std::string TcpRecord(const std::string& first, const std::string& second, std::uint32_t at12 = 2) {
  std::string r(std::max<std::size_t>(192 + first.size() + 1, 196), '\0');
  auto put = [&](std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) r[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(0, static_cast<std::uint32_t>(r.size()));
  put(12, at12);
  put(108, 1);
  r.replace(132, second.size(), second);
  r.replace(192, first.size(), first);
  return r;
}

// A client socket from a chosen loopback address.
UniqueFd ConnectFrom(const char* source, std::uint16_t port) {
  // Binding to a chosen 127.x source with port 0 makes the listener see that address as the
  // client. An empty UniqueFd means bind or connect failed.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return {};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return {};
  return fd;
}

void SendAll(int fd, const std::string& bytes) {
  // A fatal assertion in a void helper returns from the helper only, not from the calling test.
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// True when the peer closed the connection within the limit.
bool ClosedByPeer(int fd, std::chrono::milliseconds limit = 3s) {
  // Splits the limit into seconds and microseconds: 3000 ms gives {3, 0}, and 1500 ms would give
  // {1, 500000}.
  timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>((limit.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char b;
  const ssize_t n = ::recv(fd, &b, 1, 0);
  // A read of zero bytes (an orderly close) or ECONNRESET counts as closed; a time-out or a
  // received byte does not.
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST(TcpListener, OnlyTheConfiguredClientIsHeard) {
  RecordingLink link;
  TcpTitleListener listener(link);
  ASSERT_EQ(listener.Listen(DottedAddress(2130706433u), 0, "127.0.0.1"), 0);
  // BoundPort reports the port the kernel picked.
  const std::uint16_t port = listener.BoundPort();

  UniqueFd stranger = ConnectFrom("127.0.0.2", port);
  ASSERT_TRUE(stranger);
  SendAll(stranger.get(), TcpRecord("Not", "Heard"));
  EXPECT_TRUE(ClosedByPeer(stranger.get()));

  UniqueFd client = ConnectFrom("127.0.0.1", port);
  ASSERT_TRUE(client);
  SendAll(client.get(), TcpRecord("Joe", "Song"));
  // The offset 12 value of 3 makes this record skipped without a post. The connection stays open,
  // since the records after it on the same connection are still posted.
  SendAll(client.get(), TcpRecord("Skipped", "Three", 3));
  SendAll(client.get(), TcpRecord("", ""));
  // A record in three segments is read until its length has arrived.
  const std::string split = TcpRecord("Split", "Record");
  // Two bytes first leave even the 4-byte length incomplete, so the listener has to keep reading
  // until the length and then the whole body have arrived.
  SendAll(client.get(), split.substr(0, 2));
  std::this_thread::sleep_for(50ms);
  SendAll(client.get(), split.substr(2, 100));
  std::this_thread::sleep_for(50ms);
  SendAll(client.get(), split.substr(102));
  const auto posts = link.WaitFor(3);
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0], "tcp:Joe - Song");
  EXPECT_EQ(posts[1], "tcp:");  // empty, still posted
  EXPECT_EQ(posts[2], "tcp:Split - Record");
  for (const auto& p : link.Posts()) EXPECT_EQ(p.find("Heard"), std::string::npos);
  listener.Stop();
}

TEST(TcpListener, BadRecordsCloseTheConnectionAndTheNextClientIsAccepted) {
  // Each row is one connection's bytes and the failure post it must cause. Kind 3 is for a length
  // out of range or a text without an end: 16, read from "\x10\0\0\0", is under 196, and
  // 0x00010001 = 65537 is over 65536. Kind 1 is when the stream ends inside the length, and kind 2
  // when it ends inside the body.
  struct Case {
    const char* name;
    std::string bytes;
    std::string failure;
  } cases[] = {
      {"length below 196", "\x10\0\0\0"s + std::string(12, 'x'), "tcpfail:3"},
      {"length above 64 KiB", "\x01\x00\x01\x00"s, "tcpfail:3"},
      {"text without an end",
       [] {
         std::string r = TcpRecord("", "");
         for (std::size_t i = 192; i < r.size(); ++i) r[i] = 'x';
         return r;
       }(),
       "tcpfail:3"},
      {"length cut short", "\xC8\0"s, "tcpfail:1"},
      {"body cut short", TcpRecord("Joe", "Song").substr(0, 100), "tcpfail:2"},
  };
  RecordingLink link;
  TcpTitleListener listener(link);
  ASSERT_EQ(listener.Listen("127.0.0.1", 0, "127.0.0.1"), 0);
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd client = ConnectFrom("127.0.0.1", listener.BoundPort());
    ASSERT_TRUE(client);
    SendAll(client.get(), c.bytes);
    ::shutdown(client.get(), SHUT_WR);  // the short cases end here
    // Each row adds exactly one post, so expected counts the posts across rows.
    auto posts = link.WaitFor(++expected);
    ASSERT_EQ(posts.size(), expected);
    EXPECT_EQ(posts.back(), c.failure);
    // After posting a failure, the listener must close that connection.
    EXPECT_TRUE(ClosedByPeer(client.get()));
  }
  // And the listener still takes a good client afterwards.
  UniqueFd good = ConnectFrom("127.0.0.1", listener.BoundPort());
  SendAll(good.get(), TcpRecord("After", "All"));
  const auto posts = link.WaitFor(++expected);
  EXPECT_EQ(posts.back(), "tcp:After - All");
  const auto before = SteadyClock::now();
  listener.Stop();
  EXPECT_LT(SteadyClock::now() - before, 5s);  // the stop bound
}

TEST(TcpListener, AQuietOrStalledConnectionDoesNotHoldBackTheNextClient) {
  struct Case {
    const char* name;
    std::string first;  // what the first connection sends before it goes quiet
  } cases[] = {{"idle between records", ""}, {"stalled in a record", TcpRecord("Half", "Sent").substr(0, 100)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingLink link;
    TcpTitleListener listener(link);
    ASSERT_EQ(listener.Listen("127.0.0.1", 0, "127.0.0.1"), 0);
    UniqueFd quiet = ConnectFrom("127.0.0.1", listener.BoundPort());
    ASSERT_TRUE(quiet);
    if (!c.first.empty()) SendAll(quiet.get(), c.first);
    std::this_thread::sleep_for(200ms);  // the listener is serving the quiet one now
    const auto start = SteadyClock::now();
    UniqueFd real = ConnectFrom("127.0.0.1", listener.BoundPort());
    ASSERT_TRUE(real);
    SendAll(real.get(), TcpRecord("Real", "Record"));
    const auto wanted = [&] {
      for (const auto& p : link.Posts())
        if (p == "tcp:Real - Record") return true;
      return false;
    };
    // Allows the listener's per-record limit plus 3 s of slack, so the check holds whether the
    // quiet connection is dropped at once or only when that limit runs out.
    const auto limit = std::chrono::milliseconds(TcpTitleListener::kRecordLimitMs) + 3s;
    while (!wanted() && SteadyClock::now() - start < limit) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(wanted()) << "posts: " << link.Posts().size();
    EXPECT_TRUE(ClosedByPeer(quiet.get())) << "the quiet connection is given up";
    // The half record was never taken for a title.
    for (const auto& p : link.Posts()) EXPECT_EQ(p.find("Half"), std::string::npos) << p;
    // The newer connection stays the one served.
    SendAll(real.get(), TcpRecord("Second", "Record"));
    // The count is taken before waiting, so exactly one more post must arrive, and it must be this
    // title.
    EXPECT_EQ(link.WaitFor(link.Posts().size() + 1).back(), "tcp:Second - Record");
  }
}

TEST(TcpListener, TheBindAddressIsHonouredAndABadOneLeavesTheSourceIdle) {
  RecordingLink link;
  TcpTitleListener onLoopback2(link);
  ASSERT_EQ(onLoopback2.Listen("127.0.0.1", 0, "127.0.0.2"), 0);
  UniqueFd other = ConnectFrom("127.0.0.1", onLoopback2.BoundPort());  // goes to 127.0.0.1, nobody listens there
  EXPECT_FALSE(other);
  UniqueFd there(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(onLoopback2.BoundPort());
  ::inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
  EXPECT_EQ(::connect(there.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << ErrnoText(errno);
  TcpTitleListener bad(link);
  // An address that does not parse makes Listen return -1.
  EXPECT_EQ(bad.Listen("127.0.0.1", 0, "not-an-address"), -1);
}

// Brings up loopback in the calling thread's own network namespace with the
// extra address 10.0.0.254 on it. False when namespaces are refused.
bool PrivateNetworkWith10_0_0_254(std::string& why) {
  // unshare moves only the calling thread into a new network namespace, whose loopback starts out
  // down; if the namespace is refused, why is set and false returned.
  if (::unshare(CLONE_NEWNET) != 0) {
    why = "unshare(CLONE_NEWNET): " + std::string(std::strerror(errno));
    return false;
  }
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq req{};
  std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
  req.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
  if (::ioctl(fd.get(), SIOCSIFFLAGS, &req) != 0) {
    why = "lo up: " + std::string(std::strerror(errno));
    return false;
  }
  ifreq alias{};
  std::strncpy(alias.ifr_name, "lo:1", IFNAMSIZ - 1);
  auto* sin = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
  sin->sin_family = AF_INET;
  ::inet_pton(AF_INET, "10.0.0.254", &sin->sin_addr);
  if (::ioctl(fd.get(), SIOCSIFADDR, &alias) != 0) {
    why = "10.0.0.254 on lo: " + std::string(std::strerror(errno));
    return false;
  }
  return true;
}

// Connects from `source` to `target`:`port`.
UniqueFd ConnectBetween(const char* source, const char* target, std::uint16_t port) {
  // Unlike ConnectFrom, this also chooses the target, which is needed when the listener is not
  // reached through 127.0.0.1.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return {};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, target, &to.sin_addr);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return {};
  return fd;
}

TEST(TcpListener, TheDefaultClientAddressIsHeardOnlyFrom10_0_0_254) {
  // In a network namespace of this test's own, where 10.0.0.254 is a local
  // address; the listener binds every address as the source does.
  std::string skip;
  std::vector<std::string> posts;
  bool strangerClosed = false;
  // The work runs on its own thread, so unshare changes only that thread's namespace and the rest
  // of the test binary keeps the host network. Its ASSERTs end only the lambda.
  std::thread inside([&] {
    if (!PrivateNetworkWith10_0_0_254(skip)) return;
    RecordingLink link;
    TcpTitleListener listener(link);
    ASSERT_EQ(listener.Listen(DottedAddress(167772414u), 0), 0);
    UniqueFd loopback = ConnectBetween("127.0.0.1", "127.0.0.1", listener.BoundPort());
    ASSERT_TRUE(loopback);
    SendAll(loopback.get(), TcpRecord("From", "Loopback"));
    strangerClosed = ClosedByPeer(loopback.get());
    UniqueFd client = ConnectBetween("10.0.0.254", "10.0.0.254", listener.BoundPort());
    ASSERT_TRUE(client);
    SendAll(client.get(), TcpRecord("Default", "Client"));
    posts = link.WaitFor(1);
    listener.Stop();
  });
  // Results come back through the captured variables after join; GTEST_SKIP has to run on the
  // test's own thread to skip the test.
  inside.join();
  if (!skip.empty()) GTEST_SKIP() << "no private network namespace: " << skip;
  EXPECT_TRUE(strangerClosed);
  EXPECT_EQ(posts, std::vector<std::string>{"tcp:Default - Client"});
}

TEST(TcpListener, APortInUseLeavesTheSourceIdle) {
  RecordingLink link;
  TcpTitleListener first(link), second(link);
  ASSERT_EQ(first.Listen("127.0.0.1", 0, "127.0.0.1"), 0);
  // A second Listen on a port already in use fails with -1, while the first listener keeps it.
  EXPECT_EQ(second.Listen("127.0.0.1", first.BoundPort(), "127.0.0.1"), -1);
}

}  // namespace
}  // namespace vantrel
