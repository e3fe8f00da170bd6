// The internal server's per-request work and the per-unit fan-out to its
// listeners.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "core/event.hpp"
#include "core/unique_fd.hpp"
#include "rtp_out/rtp_session.hpp"
#include "rtp_out/server_request.hpp"

namespace {

using namespace vantrel;

struct Server {
  Server() {
    state.config.hostAddress = "127.0.0.1";
    state.config.streamName = "stream.sdp";
    state.serverDescription = std::string(600, 'x');
    state.listeners = &table;
    state.connectionCount = 1;
    key.socket = 9;
  }
  ListenerTable table;
  ServerState state;
  ConnectionKey key;
};

void BM_HandleRequest(benchmark::State& bench, const char* request) {
  Server server;
  std::string response;
  for (auto _ : bench) {
    ConnectionContext context;
    benchmark::DoNotOptimize(HandleRequest(server.state, server.key, context, request, response));
  }
}
BENCHMARK_CAPTURE(BM_HandleRequest, options, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
BENCHMARK_CAPTURE(BM_HandleRequest, describe,
                  "DESCRIBE rtsp://127.0.0.1/stream.sdp RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n");
BENCHMARK_CAPTURE(BM_HandleRequest, setup,
                  "SETUP rtsp://127.0.0.1/stream.sdp/trackID=1 RTSP/1.0\r\nCSeq: 3\r\nTransport: "
                  "RTP/AVP;unicast;client_port=5000-5001\r\n\r\n");

// One 371-byte unit to n playing listeners (loopback sockets that drop what
// they get once their buffer is full).
void BM_FanOut(benchmark::State& bench) {
  Event stop;
  GenericRtpSession session(stop);
  session.EnterServerMode(44100, 64000);
  if (session.OpenMediaSockets() != 0) {
    bench.SkipWithError("no sockets");
    return;
  }
  std::vector<UniqueFd> sinks;
  for (int i = 0; i < bench.range(0); ++i) {
    sinks.emplace_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ::bind(sinks.back().get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::getsockname(sinks.back().get(), reinterpret_cast<sockaddr*>(&sa), &len);
    ListenerRecord r;
    r.socket = 100 + i;
    r.track1Rtp = sa;
    r.track1Rtcp = sa;
    session.Listeners().Add(r);
  }
  const std::uint8_t unit[371] = {0x21};
  for (auto _ : bench) benchmark::DoNotOptimize(session.WriteFrame(unit, sizeof unit));
  bench.SetItemsProcessed(bench.iterations() * bench.range(0));
  session.Release();
}
BENCHMARK(BM_FanOut)->Arg(1)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
