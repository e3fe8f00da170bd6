// The status endpoint of a headless run streaming to a real icecast2:
// /status read as JSON, /metrics read by the Prometheus text-format parser of
// Debian's python3-prometheus-client. Without --status-listen nothing
// listens; with a bare port only loopback does.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <set>

#include "integration/peers.hpp"

namespace vantrel::testing {
namespace {

// The TCP sockets the process listens on, as "HEXADDR:HEXPORT" of
// /proc/net/tcp and tcp6.
std::set<std::string> ListeningSockets(int pid) {
  // Gathers the inode numbers of the process's sockets. Each entry in /proc/PID/fd whose link
  // reads "socket:[N]" gives N; for example "socket:[12345]" yields "12345" once the 8 characters
  // of the prefix and the closing bracket are dropped.
  std::set<std::string> inodes;
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  // The error_code forms are used so that a process that has already exited, or a link that cannot
  // be read, gives nothing instead of throwing. An unreadable link reads as an empty target and
  // fails the prefix test.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    const std::string target = fs::read_symlink(e.path(), ec).string();
    // rfind(..., 0) == 0 is a prefix test, so links to files and pipes are skipped.
    if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
  }
  std::set<std::string> listening;
  // Both the IPv4 and the IPv6 tables are scanned, so a listening socket of either family is
  // reported.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(ReadFileText(table));
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      // Each row is split on whitespace into its columns. "local" is ADDRESS:PORT in hex, and the
      // tenth column is the inode that ties the row to the socket links gathered above.
      f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
      // State 0A is LISTEN in these kernel tables. The process's connected sockets, such as the
      // one to icecast, are therefore left out even though their inodes match.
      if (state == "0A" && inodes.count(inode)) listening.insert(local);
    }
  }
  return listening;
}

// Gives the port as /proc/net/tcp prints it: four upper-case hex digits. For example 8000 becomes
// "1F40", so the result can be joined to an address and compared with a "local" column as it
// stands.
std::string HexPort(int port) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", port);
  return text;
}

// /metrics through prometheus_client's parser: one line per sample,
// "name{labels} value".
std::string ParsedMetrics(const std::string& text, const fs::path& dir) {
  WriteFileText(dir / "metrics.txt", text);
  // The script prints each sample as three space-separated fields: the family type, name{labels
  // sorted by key, k=v joined by commas} and the value. Sample below reads the lines back in that
  // order.
  WriteFileText(dir / "parse.py",
                "import sys\n"
                "from prometheus_client.parser import text_string_to_metric_families\n"
                "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
                "    for s in family.samples:\n"
                "        labels = ','.join(k + '=' + v for k, v in sorted(s.labels.items()))\n"
                "        print(family.type, s.name + '{' + labels + '}', s.value)\n");
  int code = -1;
  const std::string out = RunCommand({"/usr/bin/python3", (dir / "parse.py").string(), (dir / "metrics.txt").string()},
                                     dir / "parse.out", std::chrono::seconds(30), &code);
  // A failed parse still returns text. Its prefix is not a "type name value" line, so every Sample
  // lookup misses and the expectations print the parser's message.
  return code == 0 ? out : "parser failed: " + out;
}

// Returns the value on the line whose name field equals key exactly, labels included, e.g.
// "vantrel_input_level_dbfs{channel=left}". Returns -1e9 when there is no such line, a value none
// of the checks here accepts. Reading three tokens per line relies on names and label values
// holding no spaces.
double Sample(const std::string& parsed, const std::string& key) {
  std::istringstream lines(parsed);
  for (std::string type, name, value; lines >> type >> name >> value;)
    if (name == key) return std::atof(value.c_str());
  return -1e9;
}

TEST(StatusEndpointTest, StatusIsJsonAndMetricsParseWhileStreaming) {
  TempDir dir;
  // Icecast and the status endpoint each take their own port from FreePortPair.
  const int port = FreePortPair();
  ASSERT_NE(port, 0);
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  const int statusPort = FreePortPair();
  ASSERT_NE(statusPort, 0);
  const fs::path folder = dir.path() / "rec";
  Process program;
  ASSERT_TRUE(program.Start(IcecastToneArgs(port, "status.aac",
                                            {"--set", "Title=Status Title", "--record-folder", folder.string(),
                                             "--status-listen", std::to_string(statusPort)}),
                            dir.path() / "out.txt", IsolatedEnv(dir.path() / "home")));
  // The socket check and every query below run only after the log shows the connection to icecast.
  ASSERT_TRUE(WaitFor(std::chrono::seconds(20), [&] {
    return program.Output().find("] Connected") != std::string::npos;
  })) << program.Output();
  // Loopback only, on the port asked for.
  const auto listening = ListeningSockets(program.Pid());
  EXPECT_EQ(listening, (std::set<std::string>{"0100007F:" + HexPort(statusPort)}));

  // The pause lets sent bytes and input levels build up before /status is read.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(HttpGet(statusPort, "/status")));
  ASSERT_TRUE(doc.isObject());
  QJsonObject s = doc.object();
  EXPECT_EQ(s["state"].toString(), "streaming");
  EXPECT_EQ(s["method"].toInt(), 5);
  EXPECT_NE(s["destination"].toString().toStdString().find("127.0.0.1:" + std::to_string(port)), std::string::npos);
  EXPECT_FALSE(s["since"].toString().isEmpty());
  EXPECT_EQ(s["title"].toString(), "Status Title");
  EXPECT_EQ(s["reconnects"].toDouble(), 0);
  EXPECT_FALSE(s["silence"].toBool());
  EXPECT_TRUE(s["recording"].toObject()["file"].toString().startsWith(QString::fromStdString(folder.string() + "/")));
  EXPECT_NEAR(s["input_levels_dbfs"].toArray()[0].toDouble(), -18.0, 3.0);
  EXPECT_TRUE(s["players"].toArray().isEmpty());
  // Kept so that the metrics read later can be checked to have grown past it.
  const double bytes = s["bytes_sent"].toDouble();
  // 32 kbit/s for a few seconds.
  EXPECT_GT(bytes, 4000 * 2);

  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string parsed = ParsedMetrics(HttpGet(statusPort, "/metrics"), dir.path());
  EXPECT_EQ(Sample(parsed, "vantrel_connected{}"), 1) << parsed;
  // The metrics are read at least 2 s after /status, so a larger byte count shows the counter is
  // still rising.
  EXPECT_GT(Sample(parsed, "vantrel_bytes_sent_total{}"), bytes) << parsed;
  EXPECT_EQ(Sample(parsed, "vantrel_reconnects_total{}"), 0) << parsed;
  EXPECT_NEAR(Sample(parsed, "vantrel_input_level_dbfs{channel=left}"), -18.0, 3.0) << parsed;
  EXPECT_NEAR(Sample(parsed, "vantrel_input_level_dbfs{channel=right}"), -18.0, 3.0) << parsed;
  EXPECT_EQ(Sample(parsed, "vantrel_silence{}"), 0) << parsed;
  EXPECT_EQ(Sample(parsed, "vantrel_players{}"), 0) << parsed;
  EXPECT_NE(parsed.find("counter vantrel_bytes_sent_total{}"), std::string::npos) << parsed;
  EXPECT_NE(parsed.find("gauge vantrel_connected{}"), std::string::npos) << parsed;
  // Nothing else is served.
  EXPECT_EQ(HttpGet(statusPort, "/"), "");

  // The server goes away: retrying, and the count of reconnects grows.
  ice.Stop();
  // Polls /status for up to 30 s, until the state, the reconnect count and a non-empty retry
  // reason all show the retry.
  EXPECT_TRUE(WaitFor(std::chrono::seconds(30), [&] {
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(HttpGet(statusPort, "/status"))).object();
    return o["state"].toString() == "retrying" && o["reconnects"].toDouble() >= 1 &&
           !o["last_retry_reason"].toString().isEmpty();
  })) << HttpGet(statusPort, "/status");
  // The recording goes on while the session reconnects.
  const QString file = QJsonDocument::fromJson(QByteArray::fromStdString(HttpGet(statusPort, "/status")))
                           .object()["recording"]
                           .toObject()["file"]
                           .toString();
  // The recording file's size is taken while the stream is down. Growth of more than 8000 bytes
  // within 5 s shows recording continues during retries.
  const auto size = fs::file_size(file.toStdString());
  EXPECT_TRUE(WaitFor(std::chrono::seconds(5), [&] { return fs::file_size(file.toStdString()) > size + 8000; }));
  // A clean exit code is expected from SIGTERM even in the middle of retrying.
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(15)), 0) << program.Output();
}

TEST(StatusEndpointTest, NothingListensUnlessAsked) {
  TempDir dir;
  const int port = FreePortPair();
  ASSERT_NE(port, 0);
  Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();
  Process program;
  ASSERT_TRUE(
      program.Start(IcecastToneArgs(port, "quiet.aac"), dir.path() / "out.txt", IsolatedEnv(dir.path() / "home")));
  ASSERT_TRUE(WaitFor(std::chrono::seconds(20), [&] {
    return program.Output().find("] Connected") != std::string::npos;
  })) << program.Output();
  // Without --status-listen the process has no listening TCP socket at all, in either table.
  EXPECT_TRUE(ListeningSockets(program.Pid()).empty());
  EXPECT_EQ(program.Stop(SIGTERM, std::chrono::seconds(15)), 0) << program.Output();
}

}  // namespace
}  // namespace vantrel::testing
