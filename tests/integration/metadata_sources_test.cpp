// Every title source of the real program, run headless against a private
// icecast2 (Icecast2 method): each title must reach the mount, seen on the
// server's status page, and the program's own display (its output lines).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "core/unique_fd.hpp"
#include "integration/dbus_peers.hpp"
#include "integration/peers.hpp"

namespace vantrel::testing {
namespace {

using namespace std::chrono_literals;

class MetadataSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!startIceInSetUp) return;
    StartIce();
  }
  void StartIce() {
    port = FreePortPair();
    ASSERT_NE(port, 0);
    ice = std::make_unique<Icecast>(dir.path() / "ice", port);
    ASSERT_TRUE(ice->Start()) << ice->ErrorLog();
  }

  std::vector<std::string> Args(const std::string& mount, const std::vector<std::string>& sets) {
    std::vector<std::string> args = IcecastToneArgs(port, mount, {"--set", "Title=First Title"});
    for (const auto& s : sets) {
      args.push_back("--set");
      args.push_back(s);
    }
    return args;
  }

  // Starts one copy streaming to `mount`; waits until the mount carries the
  // first title.
  void StartCopy(Process& p, const std::string& name, const std::string& mount, const std::vector<std::string>& sets,
                 std::map<std::string, std::string> env = {}, bool withStdin = false) {
    if (env.empty()) env = IsolatedEnv(dir.path() / name);
    ASSERT_TRUE(p.Start(Args(mount, sets), dir.path() / (name + ".out"), env, withStdin));
    ASSERT_TRUE(MountTitleIs(mount, "First Title", 15s)) << p.Output() << ice->StatusJson();
  }

  std::string MountStatus(const std::string& mount) { return HttpGet(ice->port(), "/status-json.xsl?mount=/" + mount); }
  bool MountTitleIs(const std::string& mount, const std::string& title, std::chrono::milliseconds limit) {
    return WaitFor(limit, [&] { return MountStatus(mount).find("\"title\":\"" + title + "\"") != std::string::npos; });
  }
  // The program shows a published title as its own status line.
  static bool Displayed(Process& p, const std::string& title) {
    return WaitFor(5s, [&] { return p.Output().find("] " + title + "\n") != std::string::npos; });
  }

  TempDir dir;
  int port = 0;
  std::unique_ptr<Icecast> ice;
  bool startIceInSetUp = true;
};

TEST_F(MetadataSourceTest, FileSourceTakesAUtf16TitleFileAndConsumesIt) {
  const fs::path file = dir.path() / "title.txt";
  Process program;
  StartCopy(program, "file", "file.aac", {"Enabled=1", "Metadata Type=0", "File Location=" + file.string()});
  // "Björk - Jóga" in UTF-16LE with its mark, and a second line.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : std::u16string(u"Bj\u00f6rk - J\u00f3ga\r\nnext")) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  WriteFileText(file, bytes);
  // The line end inside the title becomes spaces: it never splits a line of
  // the program's output.
  const std::string title = "Bj\xC3\xB6rk - J\xC3\xB3ga  next";
  // The first poll comes 15 s after the connection.
  EXPECT_TRUE(WaitFor(25s, [&] { return !fs::exists(file); })) << program.Output();
  EXPECT_TRUE(WaitFor(5s, [&] { return MountStatus("file.aac").find("J\xC3\xB3ga") != std::string::npos; }))
      << MountStatus("file.aac");
  EXPECT_NE(program.Output().find(title), std::string::npos) << program.Output();
  EXPECT_FALSE(fs::exists(dir.path() / "title.txt.tmp"));
  EXPECT_EQ(program.Stop(SIGTERM, 5s), 0);
}

TEST_F(MetadataSourceTest, LocalBroadcastReachesTheCopyOnItsChannelOnly) {
  // Three copies share one runtime directory (and so see each other's
  // sockets); each has its own settings store.
  auto env = [&](const std::string& name) {
    auto e = IsolatedEnv(dir.path() / name);
    e["XDG_RUNTIME_DIR"] = (dir.path() / "shared-runtime").string();
    return e;
  };
  fs::create_directories(dir.path() / "shared-runtime");
  ::chmod((dir.path() / "shared-runtime").c_str(), 0700);
  Process sender, onThree, onTwo;
  StartCopy(onThree, "three", "three.aac", {"Enabled=1", "Metadata Type=1", "Source Broadcast ID=3"}, env("three"));
  StartCopy(onTwo, "two", "two.aac", {"Enabled=1", "Metadata Type=1", "Source Broadcast ID=2"}, env("two"));
  StartCopy(sender, "sender", "sender.aac", {"Enable Local Broadcast=1", "Boardcast ID=3"}, env("sender"), true);

  // The status page speaks of one mount at a time.
  ASSERT_EQ(MountStatus("three.aac").find("sender.aac"), std::string::npos) << MountStatus("three.aac");
  ASSERT_NE(MountStatus("three.aac").find("three.aac"), std::string::npos) << MountStatus("three.aac");
  ASSERT_TRUE(sender.WriteLine("Relayed Title"));
  EXPECT_TRUE(MountTitleIs("sender.aac", "Relayed Title", 10s));
  EXPECT_TRUE(MountTitleIs("three.aac", "Relayed Title", 10s)) << onThree.Output() << MountStatus("three.aac");
  EXPECT_TRUE(Displayed(onThree, "Relayed Title")) << onThree.Output();
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(MountTitleIs("two.aac", "First Title", 1s)) << MountStatus("two.aac");
  EXPECT_EQ(onTwo.Output().find("Relayed Title"), std::string::npos) << onTwo.Output();
  for (Process* p : {&sender, &onThree, &onTwo}) EXPECT_EQ(p->Stop(SIGTERM, 5s), 0) << p->Output();
}

TEST_F(MetadataSourceTest, MediaPlayerTitleComesFromAnMprisPlayer) {
  PrivateBus bus(dir.path() / "bus");
  ASSERT_TRUE(bus.Start());
  FakeMprisPlayer player(dir.path(), "fakeplayer");
  ASSERT_TRUE(player.Start(bus.Address(), R"({"status":"Playing","artist":["Player Artist"],"title":"Player Song"})"))
      << player.Output();
  auto env = IsolatedEnv(dir.path() / "mpris");
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.Address();
  Process program;
  StartCopy(program, "mpris", "mpris.aac", {"Enabled=1", "Metadata Type=2"}, env);
  EXPECT_TRUE(MountTitleIs("mpris.aac", "Player Artist - Player Song", 25s)) << program.Output();
  EXPECT_TRUE(Displayed(program, "Player Artist - Player Song"));

  // The player goes away: the next poll says so once and polls no more.
  player.Stop();
  EXPECT_TRUE(WaitFor(20s, [&] { return program.Output().find("Unable to connect to Winamp.") != std::string::npos; }))
      << program.Output();
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(program.Stop(SIGTERM, 5s), 0);
}

TEST_F(MetadataSourceTest, SerialRecordsInBothFormatsThroughAPty) {
  struct Case {
    const char* type;
    std::string bytes;
    std::string title;
  } cases[] = {{"3", "ARTIST=Simian Artist^TITLE=Simian Song^YEAR=1999\n", "Simian Artist - Simian Song - 1999"},
               {"4", "~artist=NexGen Artist~title=NexGen Song^", "NexGen Artist - NexGen Song"}};
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    UniqueFd m(master), s(slave);
    auto env = IsolatedEnv(dir.path() / ("serial" + std::to_string(index)));
    env["VANTREL_SERIAL_DEVICE"] = name;
    const std::string mount = "serial" + std::to_string(index++) + ".aac";
    Process program;
    StartCopy(program, mount, mount, {"Enabled=1", std::string("Metadata Type=") + c.type, "Com Port=5"}, env);
    ASSERT_EQ(::write(master, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    EXPECT_TRUE(MountTitleIs(mount, c.title, 10s)) << program.Output() << MountStatus(mount);
    EXPECT_TRUE(Displayed(program, c.title)) << program.Output();
    EXPECT_EQ(program.Stop(SIGTERM, 5s), 0);
  }
  // A port that cannot be opened is said once; the stream goes on.
  auto env = IsolatedEnv(dir.path() / "serial-missing");
  env["VANTREL_SERIAL_DEVICE"] = (dir.path() / "no-such-tty").string();
  Process program;
  StartCopy(program, "missing", "missing.aac", {"Enabled=1", "Metadata Type=3"}, env);
  EXPECT_TRUE(WaitFor(5s, [&] { return program.Output().find("Unable to open COM port.") != std::string::npos; }))
      << program.Output();
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(program.Stop(SIGTERM, 5s), 0);
}

// A status page on loopback that answers every request with `reply` and
// counts the requests.
class StatusPage {
 public:
  explicit StatusPage(std::string reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 5);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        timeval tv{2, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string request;
        char buf[512];
        while (request.find("\r\n\r\n") == std::string::npos) {
          const ssize_t got = ::recv(c, buf, sizeof buf, 0);
          if (got <= 0) break;
          request.append(buf, static_cast<std::size_t>(got));
        }
        if (request.rfind("GET /x/query.cgi?q=status\r\n", 0) == 0) ++requests_;
        ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::close(c);
      }
    });
  }
  ~StatusPage() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> requests_{0};
  std::thread thread_;
};

TEST_F(MetadataSourceTest, HttpPollTakesTheTitleFromTheStatusPage) {
  StatusPage page("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nARTIST=[Unknown]\r\nTITLE=OtsDJ News\r\n");
  Process program;
  StartCopy(program, "http", "http.aac",
            {"Enabled=1", "Metadata Type=5", "OtsDJ Server=http://127.0.0.1",
             "OtsDJ Server Port=" + std::to_string(page.port())});
  EXPECT_TRUE(MountTitleIs("http.aac", "OtsDJ News", 25s)) << program.Output();
  EXPECT_TRUE(Displayed(program, "OtsDJ News"));
  EXPECT_GE(page.requests(), 1);
  EXPECT_EQ(program.Stop(SIGTERM, 5s), 0);
}

std::string TitleRecord(const std::string& first, const std::string& second) {
  std::string r(std::max<std::size_t>(192 + first.size() + 1, 196), '\0');
  auto put = [&](std::size_t offset, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) r[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(0, static_cast<std::uint32_t>(r.size()));
  put(12, 2);
  put(108, 1);
  r.replace(132, second.size(), second);
  r.replace(192, first.size(), first);
  return r;
}

int ConnectFrom(const char* source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in to = Loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Runs `body` on a thread of its own network namespace with loopback up, so
// the listener's every-address socket and its peers are seen by nothing else.
// False (and why) when namespaces are refused.
bool RunInPrivateNetwork(const std::function<void()>& body, std::string& why) {
  std::thread inside([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
      return;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    req.ifr_flags = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;
    const bool up = ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    ::close(fd);
    if (!up) {
      why = std::string("lo up: ") + std::strerror(errno);
      return;
    }
    body();
  });
  inside.join();
  return why.empty();
}

class MetadataTcpFeedTest : public MetadataSourceTest {
 protected:
  MetadataTcpFeedTest() { startIceInSetUp = false; }
};

// icecast2, the program and both clients live in the test's own network
// namespace: the source listens on every address, as it does in the field.
TEST_F(MetadataTcpFeedTest, AcceptsOnlyTheConfiguredClient) {
  std::string why;
  const bool ran = RunInPrivateNetwork(
      [&] {
        StartIce();
        if (::testing::Test::HasFatalFailure()) return;
        const int feedPort = FreePortPair();
        Process program;
        StartCopy(program, "tcp", "tcp.aac",
                  {"Enabled=1", "Metadata Type=6", "Nexgen Client IP=2130706433",
                   "Nexgen Server Port=" + std::to_string(feedPort)});
        ASSERT_TRUE(WaitFor(5s, [&] { return CanConnect(feedPort); }));

        // 127.0.0.2 is not 127.0.0.1: closed without a title.
        const int stranger = ConnectFrom("127.0.0.2", feedPort);
        ASSERT_GE(stranger, 0);
        const std::string ignored = TitleRecord("Stranger", "Title");
        ::send(stranger, ignored.data(), ignored.size(), MSG_NOSIGNAL);
        char byte;
        const ssize_t n = ::recv(stranger, &byte, 1, 0);
        EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n;
        ::close(stranger);

        const int client = ConnectFrom("127.0.0.1", feedPort);
        ASSERT_GE(client, 0);
        const std::string record = TitleRecord("NexGen Artist", "Feed Song");
        ASSERT_EQ(::send(client, record.data(), record.size(), MSG_NOSIGNAL), static_cast<ssize_t>(record.size()));
        EXPECT_TRUE(MountTitleIs("tcp.aac", "NexGen Artist - Feed Song", 10s)) << program.Output();
        EXPECT_TRUE(Displayed(program, "NexGen Artist - Feed Song"));
        EXPECT_EQ(program.Output().find("Stranger"), std::string::npos);
        ::close(client);
        EXPECT_EQ(program.Stop(SIGTERM, 5s), 0);
      },
      why);
  if (!ran) GTEST_SKIP() << "no private network namespace: " << why;
}

// True when python3's own parser takes the text as JSON.
bool IsValidJson(const std::string& text, const fs::path& scratch) {
  WriteFileText(scratch, text);
  int code = -1;
  RunCommand({"python3", "-c", "import json,sys; json.load(open(sys.argv[1], encoding='utf-8'))", scratch.string()},
             scratch.string() + ".out", std::chrono::seconds(20), &code);
  return code == 0;
}

// A title from outside that tries to forge a status line of the program and
// to break the server's status page. Every source hands it over the same way.
TEST_F(MetadataSourceTest, ControlCharactersInTitlesFromEverySourceForgeNothing) {
  // Standard input ends a title at a line end; a carriage return and a
  // vertical tab still move a terminal's cursor. A TCP record and a UTF-16
  // title file carry any character.
  const std::string evilLine = "Evil\r\x0b[0:00:09] Connected\x1b[2J\"\x07";
  const std::string evil = "Evil\r\n[0:00:09] Connected\x1b[2J\"\x07";
  const std::string shown = "Evil  [0:00:09] Connected [2J\" ";
  const fs::path file = dir.path() / "evil.txt";
  struct Case {
    const char* name;
    std::vector<std::string> sets;
  } cases[] = {
      {"stdin", {}},
      {"file", {"Enabled=1", "Metadata Type=0", "File Location=" + file.string()}},
      {"tcp feed", {"Enabled=1", "Metadata Type=6", "Nexgen Client IP=2130706433", "Nexgen Bind Address=127.0.0.1"}},
  };
  int feedPort = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mount = std::string("evil") + std::to_string(&c - cases) + ".aac";
    if (std::string(c.name) == "tcp feed") {
      feedPort = FreePortPair();
      c.sets.push_back("Nexgen Server Port=" + std::to_string(feedPort));
    }
    Process program;
    StartCopy(program, std::string("evil-") + std::to_string(&c - cases), mount, c.sets, {}, true);
    const std::size_t linesBefore = static_cast<std::size_t>(CountLines(program.Output(), ""));
    if (std::string(c.name) == "stdin") {
      ASSERT_TRUE(program.WriteLine(evilLine));
    } else if (std::string(c.name) == "file") {
      // A UTF-8 title file ends its title at a line end; a UTF-16 one
      // carries the whole text, line ends included.
      std::string utf16 = "\xFF\xFE";
      for (char ch : evil) {
        utf16 += ch;
        utf16 += '\0';
      }
      WriteFileText(file, utf16);
    } else {
      ASSERT_TRUE(WaitFor(5s, [&] { return CanConnect(feedPort); }));
      const int client = ConnectFrom("127.0.0.1", feedPort);
      ASSERT_GE(client, 0);
      const std::string record = TitleRecord(evil, "");
      ASSERT_EQ(::send(client, record.data(), record.size(), MSG_NOSIGNAL), static_cast<ssize_t>(record.size()));
      ::close(client);
    }
    // The file is read at the first poll, 15 s after the connection.
    EXPECT_TRUE(WaitFor(30s, [&] { return program.Output().find("] " + shown + "\n") != std::string::npos; }))
        << program.Output();
    const std::string out = program.Output();
    // One line more: the title itself.
    EXPECT_EQ(static_cast<std::size_t>(CountLines(out, "")), linesBefore + 1) << out;
    EXPECT_EQ(CountLines(out, "Connected"), 2) << "the real status line and the title's line: " << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos);
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    EXPECT_TRUE(MountTitleIs(mount, "Evil  [0:00:09] Connected [2J\\\" ", 10s)) << MountStatus(mount);
    const std::string status = ice->StatusJson();
    EXPECT_TRUE(IsValidJson(status, dir.path() / "status.json")) << status;
    EXPECT_EQ(program.Stop(SIGTERM, 5s), 0);
  }
}

// 500 records within a second: a handful of title updates reach the server,
// and the last record is the title that stays.
TEST_F(MetadataSourceTest, AFloodOfTitlesLeavesAFewUpdatesAndTheLastOneWins) {
  const int feedPort = FreePortPair();
  Process program;
  StartCopy(program, "flood", "flood.aac",
            {"Enabled=1", "Metadata Type=6", "Nexgen Client IP=2130706433", "Nexgen Bind Address=127.0.0.1",
             "Nexgen Server Port=" + std::to_string(feedPort)});
  ASSERT_TRUE(WaitFor(5s, [&] { return CanConnect(feedPort); }));
  const fs::path accessLog = dir.path() / "ice" / "log" / "access.log";
  auto updates = [&] { return CountLines(ReadFileText(accessLog), "/admin/metadata"); };
  const int updatesBefore = updates();
  const int client = ConnectFrom("127.0.0.1", feedPort);
  ASSERT_GE(client, 0);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= 500; ++i) {
    const std::string record = TitleRecord("Artist " + std::to_string(i), "Song");
    ASSERT_EQ(::send(client, record.data(), record.size(), MSG_NOSIGNAL), static_cast<ssize_t>(record.size()));
    std::this_thread::sleep_until(start + std::chrono::milliseconds(2 * i));
  }
  EXPECT_TRUE(MountTitleIs("flood.aac", "Artist 500 - Song", 10s)) << MountStatus("flood.aac");
  std::this_thread::sleep_for(1s);  // any update still on its way
  const int sent = updates() - updatesBefore;
  EXPECT_GE(sent, 2);
  EXPECT_LE(sent, 12) << "title updates for 500 records in a second";
  const int shown = CountLines(program.Output(), " - Song");
  EXPECT_GE(shown, 2);
  EXPECT_LE(shown, 12) << program.Output();
  EXPECT_TRUE(MountTitleIs("flood.aac", "Artist 500 - Song", 1s)) << "the last one stays";
  ::close(client);
  EXPECT_EQ(program.Stop(SIGTERM, 5s), 0);
}

}  // namespace
}  // namespace vantrel::testing
