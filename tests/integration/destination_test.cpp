// The program, headless, against a real Icecast2: texts outside ASCII, mounts
// that need encoding, and the ways an operator writes the destination URL.

#include <gtest/gtest.h>

#include "integration/peers.hpp"

namespace vantrel::testing {
namespace {

class DestinationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = FreePortPair();
    ASSERT_NE(port, 0);
  }

  // Runs the program against the server with these settings on top of the
  // usual ones.
  void StartProgram(Process& program, const std::vector<std::pair<std::string, std::string>>& sets,
                    const std::string& name) {
    std::vector<std::string> args = {ProgramPath().string(), "--headless", "--input", "tone"};
    std::vector<std::pair<std::string, std::string>> all = {{"Stream Method", "5"},
                                                            {"URL", "http://127.0.0.1"},
                                                            {"Port", std::to_string(port)},
                                                            {"Pass", "hack&me"},
                                                            {"Filename", "live"}};
    for (const auto& s : sets) all.push_back(s);  // later values win
    for (const auto& [k, v] : all) {
      args.push_back("--set");
      args.push_back(k + "=" + v);
    }
    ASSERT_TRUE(program.Start(args, dir.path() / (name + ".out"), IsolatedEnv(dir.path() / name), true));
  }

  bool StatusHas(Icecast& ice, const std::string& text, int seconds = 15) {
    return WaitFor(std::chrono::seconds(seconds), [&] { return ice.StatusJson().find(text) != std::string::npos; });
  }

  std::string ListenUrl(const std::string& encodedMount) const {
    return "\"listenurl\":\"http://127.0.0.1:" + std::to_string(port) + "/" + encodedMount + "\"";
  }

  TempDir dir;
  int port = 0;
};

// Stream name and password outside Latin-1 reach Icecast2 as UTF-8: the
// login works and the status page shows the name (the mount declares its
// header texts UTF-8; Icecast2 reads them as ISO-8859-1 otherwise).
TEST_F(DestinationTest, NonAsciiNameAndPasswordArriveIntact) {
  const std::string password = "p\xC3\xA4ss\xE2\x82\xAC";              // päss€
  const std::string name = "Radio Caf\xC3\xA9 \xE2\x80\x93 \xC3\x9C";  // Radio Café – Ü
  Icecast ice(dir.path() / "ice", port, password);
  ice.AddConfig("<mount><mount-name>/live</mount-name><charset>UTF-8</charset></mount>");
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  Process program;
  StartProgram(program,
               {{"Pass", password}, {"Stream Name", name}, {"Stream Description", ""}, {"Genre", "M\xC3\xBCsik"}},
               "utf8");
  EXPECT_TRUE(StatusHas(ice, "\"server_name\":\"" + name + "\"")) << program.Output() << ice.StatusJson();
  EXPECT_TRUE(StatusHas(ice, "\"genre\":\"M\xC3\xBCsik\"")) << ice.StatusJson();
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(5)), 0);
  EXPECT_EQ(CountLines(program.Output(), "Retrying"), 0) << program.Output();
}

// A mount with a blank and one with "&" are taken as one path each, stream,
// and their titles arrive.
TEST_F(DestinationTest, MountsWithBlankAndAmpersandStreamAndTakeTitles) {
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  struct Case {
    std::string mount, listenPath, title;
  };
  const std::vector<Case> cases = {{"my stream", "my stream", "Title one & two"},
                                   {"rock&roll", "rock&roll", "Caf\xC3\xA9 del Mar"}};
  std::vector<std::unique_ptr<Process>> programs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    programs.push_back(std::make_unique<Process>());
    StartProgram(*programs.back(), {{"Filename", cases[i].mount}, {"Title", "first"}}, "mount" + std::to_string(i));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.mount);
    ASSERT_TRUE(StatusHas(ice, ListenUrl(c.listenPath))) << programs[i]->Output() << ice.StatusJson();
    ASSERT_TRUE(programs[i]->WriteLine(c.title));
    EXPECT_TRUE(StatusHas(ice, "\"title\":\"" + c.title + "\"")) << ice.StatusJson() << ice.ErrorLog();
  }
  // A listener gets audio from the mount with the blank.
  const fs::path heard = dir.path() / "heard.aac";
  RunCommand({"ffmpeg", "-v", "error", "-y", "-t", "2", "-i",
              "http://127.0.0.1:" + std::to_string(port) + "/my%20stream", "-c", "copy", "-f", "adts", heard.string()},
             dir.path() / "listen.out", std::chrono::seconds(30));
  EXPECT_EQ(Probe(heard, dir.path() / "probe.out").codecName, "aac");
  for (auto& p : programs) {
    EXPECT_EQ(p->Stop(SIGTERM, std::chrono::seconds(5)), 0);
    EXPECT_EQ(CountLines(p->Output(), "Retrying"), 0) << p->Output();
  }
}

// The host is the URL's host; a port or path in it is named once and the
// "Port" and "Filename" settings are used; IPv6 literals work.
TEST_F(DestinationTest, UrlTable) {
  Icecast ice(dir.path() / "ice", port);
  ice.ListenOnIpv6();
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  const std::string p = std::to_string(port);
  struct Case {
    std::string url, ignored, destination;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + p + "/", "port " + p, "http://127.0.0.1:" + p + "/live\n"},
      {"http://127.0.0.1/other", "path /other", "http://127.0.0.1:" + p + "/live\n"},
      {"ftp://127.0.0.1", "scheme ftp", "http://127.0.0.1:" + p + "/live\n"},
      {"127.0.0.1", "", "http://127.0.0.1:" + p + "/live\n"},
      // The address names the connection's host and port: nothing to add.
      {"http://[::1]:9/x", "port 9, path /x", "http://[::1]:" + p + "/live\n"},
      {"::1", "", "http://[::1]:" + p + "/live\n"},
      {"localhost", "", "http://localhost:" + p + "/live\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.url);
    Process program;
    StartProgram(program, {{"URL", c.url}}, "url" + std::to_string(i));
    EXPECT_TRUE(StatusHas(ice, ListenUrl("live"))) << program.Output();
    EXPECT_TRUE(WaitFor(std::chrono::seconds(5), [&] {
      return program.Output().find("] Connected\n") != std::string::npos;
    })) << program.Output();
    EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(5)), 0);
    const std::string out = program.Output();
    EXPECT_NE(out.find("Destination: Icecast2 at " + c.destination), std::string::npos) << out;
    EXPECT_EQ(CountLines(out, "ignored; the \"Port\" and \"Filename\" settings are used"), c.ignored.empty() ? 0 : 2)
        << "once on stdout, once in the log\n"
        << out;
    if (!c.ignored.empty()) {
      EXPECT_NE(out.find(": " + c.ignored + " ignored;"), std::string::npos) << out;
    }
    EXPECT_EQ(CountLines(out, "Press Ctrl+C to stop"), 1) << out;
    // The source is gone before the next case connects to the same mount.
    ASSERT_TRUE(WaitFor(std::chrono::seconds(10),
                        [&] { return ice.StatusJson().find(ListenUrl("live")) == std::string::npos; }));
  }
}

// The opening lines say each thing once: the first the server type, the
// audio and the input, the next where the stream goes, with what the
// address leaves out. The multicast run has a network of its own with no
// route for a group, so nothing leaves it.
TEST_F(DestinationTest, OpeningLinesNameTheAddressOnce) {
  const std::string p = std::to_string(port);
  struct Case {
    std::string method, type, destination;
    bool ownNetwork;
  };
  const std::vector<Case> cases = {
      {"0", "Unicast", "Destination: Unicast at rtsp://127.0.0.1:" + p + "/stream.sdp\n", false},
      {"2", "Multicast",
       "Destination: Multicast at random multicast address (RTP to port " + p +
           ", TTL 1; a new group each start, named once on the air)\n",
       true},
      {"3", "SHOUTcast",
       "Destination: SHOUTcast at http://127.0.0.1:" + p +
           " (stream connection to 127.0.0.1:" + std::to_string(port + 1) + ")\n",
       false},
      {"5", "Icecast2", "Destination: Icecast2 at http://127.0.0.1:" + p + "/stream.aac\n", false},
      {"6", "Ultravox 3", "Destination: Ultravox 3 at uvox://127.0.0.1:" + p + "/stream.aac\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    std::vector<std::string> args;
    if (c.ownNetwork) args = {"unshare", "--net", "--map-root-user"};
    for (const std::string& a : {ProgramPath().string(), std::string("--headless"), std::string("--input"),
                                 std::string("tone"), std::string("--duration"), std::string("0.3")})
      args.push_back(a);
    // The stored file name "stream.sdp" follows the method as the options
    // page makes it.
    for (const std::string& set :
         {"Stream Method=" + c.method, std::string("URL=http://127.0.0.1"), "Port=" + p, std::string("TTL=1")}) {
      args.push_back("--set");
      args.push_back(set);
    }
    Process program;
    ASSERT_TRUE(
        program.Start(args, dir.path() / ("open" + c.method + ".out"), IsolatedEnv(dir.path() / ("open" + c.method))));
    const int rc = program.Wait(std::chrono::seconds(20));
    const std::string out = program.Output();
    if (c.ownNetwork && out.find("Vantrel-PC SE headless") == std::string::npos)
      GTEST_SKIP() << "cannot make a private network namespace here: " << out;
    EXPECT_EQ(rc, 0) << out;
    const std::string opening = out.substr(0, out.find("Press Ctrl+C to stop"));
    EXPECT_NE(opening.find("] Vantrel-PC SE headless: " + c.type + ", kbps: "), std::string::npos) << out;
    const auto at = opening.find("] Destination: ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(opening.substr(at + 2, c.destination.size()), c.destination) << out;
    const std::string address = c.destination.substr(c.destination.find(" at ") + 4);
    EXPECT_EQ(CountLines(opening, address.substr(0, address.find_first_of(" \n"))), 1) << out;
  }
}

// A host name that resolves to IPv6 only is a destination too. The name
// comes from a hosts file seen only inside a mount namespace of our own.
TEST_F(DestinationTest, HostWithIpv6AddressOnly) {
  Icecast ice(dir.path() / "ice", port);
  ice.ListenOnIpv6();
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  const fs::path hosts = dir.path() / "hosts";
  WriteFileText(hosts, "127.0.0.1 localhost\n::1 v6only.test\n");
  int probe = -1;
  RunCommand(
      {"unshare", "--mount", "sh", "-c", "mount --bind " + hosts.string() + " /etc/hosts && getent ahosts v6only.test"},
      dir.path() / "probe.out", std::chrono::seconds(10), &probe);
  if (probe != 0) GTEST_SKIP() << "cannot make a private mount namespace here";
  Process program;
  std::string command = "mount --bind " + hosts.string() + " /etc/hosts && exec";
  for (const std::string& a :
       std::vector<std::string>{ProgramPath().string(), "--headless", "--input", "tone", "--set", "Stream Method=5",
                                "--set", "URL=http://v6only.test", "--set", "Port=" + std::to_string(port), "--set",
                                "Pass=hack&me", "--set", "Filename=live", "-v"})
    command += " '" + a + "'";
  // The shell execs the program, so the signals below reach it directly.
  ASSERT_TRUE(program.Start({"unshare", "--mount", "sh", "-c", command}, dir.path() / "v6.out",
                            IsolatedEnv(dir.path() / "v6")));
  EXPECT_TRUE(StatusHas(ice, ListenUrl("live"))) << program.Output();
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(5)), 0);
  EXPECT_NE(program.Output().find("connected to [::1]:" + std::to_string(port)), std::string::npos) << program.Output();
}

// Headless output an operator can follow: where the stream goes (SHOUTcast
// connects to Port + 1), every status in the window's words, "Connected",
// the titles; a stdin line of any length is one title, bounded, and the
// next line is a title of its own.
TEST_F(DestinationTest, HeadlessSaysWhereAndWhenAndTakesLongLines) {
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  Process program;
  StartProgram(program, {{"Stream Method", "3"}, {"Title", "First"}}, "shoutcast");
  ASSERT_TRUE(WaitFor(std::chrono::seconds(15), [&] {
    return program.Output().find("] First\n") != std::string::npos;
  })) << program.Output();
  const std::string p = std::to_string(port);
  const std::string out = program.Output();
  std::size_t at = 0;
  for (const std::string& line :
       {"Destination: SHOUTcast at http://127.0.0.1:" + p +
            " (stream connection to 127.0.0.1:" + std::to_string(port + 1) + ")",
        std::string("Press Ctrl+C to stop"), std::string("Initializing encoder"),
        std::string("Connecting to remote server..."), std::string("Initializing sound device"),
        std::string("] Connected\n"), std::string("] First\n")}) {
    const auto found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << out;
    at = found;
  }
  EXPECT_EQ(CountLines(out, "Press Ctrl+C to stop"), 1);

  // 100 kB in one line, then a short one.
  ASSERT_TRUE(program.WriteLine(std::string(100 * 1024, 'x')));
  EXPECT_TRUE(StatusHas(ice, "\"title\":\"" + std::string(1000, 'x') + "\"")) << ice.StatusJson().substr(0, 400);
  ASSERT_TRUE(program.WriteLine("After the long one"));
  EXPECT_TRUE(StatusHas(ice, "\"title\":\"After the long one\"")) << ice.StatusJson().substr(0, 400);
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(5)), 0);
  EXPECT_NE(program.Output().find("input line of 102400 bytes; only its first 1000 bytes are used"), std::string::npos)
      << program.Output().substr(0, 2000);
}

// A refused source says what the server said, next to the retry text.
TEST_F(DestinationTest, RefusalsSayWhatTheyAre) {
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  Process first;
  StartProgram(first, {}, "first");
  ASSERT_TRUE(StatusHas(ice, ListenUrl("live"))) << first.Output();
  Process wrongPassword, mountInUse;
  StartProgram(wrongPassword, {{"Pass", "wrong"}}, "wrong");
  StartProgram(mountInUse, {}, "second");
  const std::string retry = "Retrying: HTTP over TCP connection failed. ";
  EXPECT_TRUE(WaitFor(std::chrono::seconds(10), [&] {
    return wrongPassword.Output().find(retry + "(refused: \"HTTP/1.0 401 Authentication Required\"") !=
           std::string::npos;
  })) << wrongPassword.Output();
  EXPECT_TRUE(WaitFor(std::chrono::seconds(10), [&] {
    return mountInUse.Output().find(retry + "(refused: \"HTTP/1.0 403 Forbidden\" (Mountpoint in use))") !=
           std::string::npos;
  })) << mountInUse.Output();
  for (Process* p : {&first, &wrongPassword, &mountInUse}) EXPECT_EQ(p->Stop(SIGTERM, std::chrono::seconds(5)), 0);
  EXPECT_EQ(CountLines(first.Output(), "Retrying"), 0) << first.Output();
}

// A name that does not resolve is a failed attempt at once, with the
// resolver's reason, not a 20 s wait.
TEST_F(DestinationTest, FailedLookupIsReportedAtOnce) {
  Process program;
  StartProgram(program,
               {{"URL", "http://no-such-host-whose-first-label-is-longer-than-dns-allows-so-no-query.invalid"}},
               "lookup");
  EXPECT_TRUE(WaitFor(std::chrono::seconds(15), [&] {
    return program.Output().find(
               "Retrying: HTTP over TCP connection failed. (cannot resolve "
               "no-such-host-whose-first-label-is-longer-than-dns-allows-so-no-query.invalid") != std::string::npos;
  })) << program.Output();
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(5)), 0);
}

}  // namespace
}  // namespace vantrel::testing
