// The internal server's work per request (the fan-out is measured with the
// other RTP output work in rtp_out_bench).

#include <benchmark/benchmark.h>

#include <string>

#include "rtp_out/server_request.hpp"

namespace {

using namespace vantrel;

// Built once per benchmark, outside the timed loop: the state points at the fixture's own table,
// carries a 600-byte description and one connection, and the key uses socket 9.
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
    // A fresh context each iteration makes every request the first on its connection, while the
    // response string is reused.
    ConnectionContext context;
    benchmark::DoNotOptimize(HandleRequest(server.state, server.key, context, request, response));
  }
}
// The three cases time OPTIONS, DESCRIBE of the configured stream name, and SETUP of track 1 with
// a unicast client port pair.
BENCHMARK_CAPTURE(BM_HandleRequest, options, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
BENCHMARK_CAPTURE(BM_HandleRequest, describe,
                  "DESCRIBE rtsp://127.0.0.1/stream.sdp RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n");
BENCHMARK_CAPTURE(BM_HandleRequest, setup,
                  "SETUP rtsp://127.0.0.1/stream.sdp/trackID=1 RTSP/1.0\r\nCSeq: 3\r\nTransport: "
                  "RTP/AVP;unicast;client_port=5000-5001\r\n\r\n");

}  // namespace

BENCHMARK_MAIN();
