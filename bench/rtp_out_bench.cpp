// Cost of the RTP output's per-packet work: building a packet from an access
// unit, building a report with a source description, and the internal
// server's fan-out of one packet to several listeners on loopback.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <vector>

#include "core/event.hpp"
#include "core/unique_fd.hpp"
#include "rtp_out/rtp_packet.hpp"
#include "rtp_out/rtp_session.hpp"

namespace vantrel {
namespace {

void BM_GenericPacket(benchmark::State& state) {
  RtpStreamState stream(1, 2);
  stream.SetTimestampIncrement(1024);
  const std::vector<std::uint8_t> unit(static_cast<std::size_t>(state.range(0)), 0x5A);
  std::vector<std::uint8_t> out(unit.size() + 16);
  for (auto _ : state) {
    benchmark::DoNotOptimize(BuildGenericPacket(stream, unit.data(), unit.size(), out.data()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_GenericPacket)->Arg(371)->Arg(1500);

void BM_ReportWithTitle(benchmark::State& state) {
  std::uint8_t out[kSenderReportSize + kMaxSourceDescriptionSize];
  const std::string title(150, 'T');
  for (auto _ : state) {
    BuildSenderReport(out, 1, WallClockNow(), 44100, 7, 100, 40000);
    benchmark::DoNotOptimize(BuildSourceDescription(out + kSenderReportSize, 1, title));
  }
}
BENCHMARK(BM_ReportWithTitle);

// One WriteFrame in server mode: the same datagram to every listener.
void BM_ServerFanOut(benchmark::State& state) {
  StopSignal stop;
  GenericRtpSession session(stop);
  session.EnterServerMode(44100, 64000);
  if (session.OpenMediaSockets() != 0) {
    state.SkipWithError("no UDP sockets");
    return;
  }
  std::vector<UniqueFd> sinks;
  for (int i = 0; i < state.range(0); ++i) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    const int small = 4096;  // the kernel drops what does not fit; nobody reads
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ListenerRecord r;
    r.socket = 1000 + i;
    r.track1Rtp = sa;
    r.track1Rtcp = sa;
    session.Listeners().Add(r);
    sinks.push_back(std::move(fd));
  }
  const std::vector<std::uint8_t> unit(371, 0x5A);
  for (auto _ : state) benchmark::DoNotOptimize(session.WriteFrame(unit.data(), static_cast<int>(unit.size())));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  session.Release();
}
BENCHMARK(BM_ServerFanOut)->Arg(1)->Arg(8);

}  // namespace
}  // namespace vantrel

BENCHMARK_MAIN();
