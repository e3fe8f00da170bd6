// Title parsing cost per record, and how long Stop of a title source takes
// while its thread is blocked in a wait.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "metadata/http_title_poller.hpp"
#include "metadata/serial_title_reader.hpp"
#include "metadata/tcp_title_listener.hpp"
#include "metadata/title_parsers.hpp"
#include "metadata/title_source_link.hpp"

namespace vantrel {
namespace {

// Discards every record, title and failure the title sources post, so the benchmarks time parsing
// and stopping with no consumer on the other side.
class NullLink : public TitleSourceLink {
 public:
  void PostSerialRecord(const std::string&) override {}
  void PostTcpTitle(const std::string&) override {}
  void PostHttpTitle(const std::string&) override {}
  void PostTcpFailure(int) override {}
};

void BM_ParseSerialRecord(benchmark::State& state) {
  // A caret-separated record of KEY=value fields, parsed in the kMetadataSerialSimian format.
  const std::string record = "ARTIST=Some Artist^TITLE=Some Song Title^ALBUM=The Album^YEAR=1999";
  for (auto _ : state) benchmark::DoNotOptimize(ParseSerialRecord(record, kMetadataSerialSimian));
}
BENCHMARK(BM_ParseSerialRecord);

void BM_ParseHttpStatus(benchmark::State& state) {
  // The filler lines pad the response until it reaches 900 bytes, so the parser must scan the
  // headers and about thirty other fields before it reaches ARTIST and TITLE.
  std::string response = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
  while (response.size() < 900) response += "FIELD=value of some length\r\n";
  response += "ARTIST=Some Artist\r\nTITLE=Some Song\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(ParseHttpStatusResponse(response));
}
BENCHMARK(BM_ParseHttpStatus);

void BM_ParseTcpRecord(benchmark::State& state) {
  // A zero-filled 256-byte record with a few bytes set and the title and artist text at fixed
  // offsets; title is the output and is reused across iterations.
  std::string r(256, '\0');
  r[0] = static_cast<char>(r.size());
  r[12] = 2;
  r[108] = 1;
  r.replace(132, 9, "Some Song");
  r.replace(192, 11, "Some Artist");
  std::string title;
  for (auto _ : state) benchmark::DoNotOptimize(ParseTcpRecord(r, title));
}
BENCHMARK(BM_ParseTcpRecord);

void BM_DecodeUtf16TitleFile(benchmark::State& state) {
  // A UTF-16 little-endian byte-order mark followed by 1024 two-byte 'a' characters.
  std::string bytes = "\xFF\xFE";
  for (int i = 0; i < 1024; ++i) bytes += std::string("a\0", 2);
  for (auto _ : state) benchmark::DoNotOptimize(DecodeTitleFile(bytes));
}
BENCHMARK(BM_DecodeUtf16TitleFile);

// Start, let the thread block in its wait, then time Stop alone.
void BM_StopSerialReader(benchmark::State& state) {
  int master = -1, slave = -1;
  char name[256] = {};
  // The pseudo-terminal's name is put in VANTREL_SERIAL_DEVICE, and nothing is written to the
  // master side, so the reader's thread finds no data and stays in its wait.
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    state.SkipWithError("no pty");
    return;
  }
  ::setenv("VANTREL_SERIAL_DEVICE", name, 1);
  NullLink link;
  for (auto _ : state) {
    // Construction, Open and the 2 ms sleep that lets the thread reach its wait are left out of
    // the timing, so only Stop is measured.
    state.PauseTiming();
    SerialTitleReader reader(link);
    reader.Open(1, '\n', 2);
    usleep(2000);
    state.ResumeTiming();
    reader.Stop();
  }
  ::close(master);
  ::close(slave);
}
BENCHMARK(BM_StopSerialReader)->Unit(benchmark::kMicrosecond)->Iterations(50);

void BM_StopHttpPollerInItsPeriod(benchmark::State& state) {
  NullLink link;
  for (auto _ : state) {
    state.PauseTiming();
    HttpTitlePoller poller(link);
    poller.Start("127.0.0.1", 9);
    usleep(2000);
    state.ResumeTiming();
    poller.Stop();
  }
}
BENCHMARK(BM_StopHttpPollerInItsPeriod)->Unit(benchmark::kMicrosecond)->Iterations(50);

void BM_StopTcpListenerWhileAccepting(benchmark::State& state) {
  NullLink link;
  for (auto _ : state) {
    state.PauseTiming();
    TcpTitleListener listener(link);
    // Port 0 lets the system choose a free port on each iteration.
    listener.Listen("127.0.0.1", 0, "127.0.0.1");
    usleep(2000);
    state.ResumeTiming();
    listener.Stop();
  }
}
BENCHMARK(BM_StopTcpListenerWhileAccepting)->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
