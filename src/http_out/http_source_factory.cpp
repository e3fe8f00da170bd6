/*
 * Picks the output class from the stream method's row and, when params ask for TLS, hands the new
 * connection its TLS options before returning it.
 */
#include "http_out/http_source_factory.hpp"

#include "http_out/icecast2_source.hpp"
#include "http_out/shoutcast_source.hpp"
#include "http_out/ultravox_source.hpp"

namespace vantrel {

namespace {

std::unique_ptr<SourceConnection> Create(const StreamParams& params, StopSignal& stopEvent) {
  const StreamMethodInfo* info = FindStreamMethod(params.method);
  // An unknown method yields null, as does any output other than the three handled below.
  if (info == nullptr) return nullptr;
  switch (info->output) {
    case MethodOutput::kShoutcast:
      return std::make_unique<ShoutcastSource>(stopEvent, params);
    case MethodOutput::kIcecast2:
      return std::make_unique<Icecast2Source>(params, stopEvent);
    case MethodOutput::kUltravox:
      return std::make_unique<UltravoxSource>(stopEvent);
    default:
      return nullptr;
  }
}

}  // namespace

std::unique_ptr<SourceConnection> CreateHttpSource(const StreamParams& params, StopSignal& stopEvent) {
  std::unique_ptr<SourceConnection> source = Create(params, stopEvent);
  // The TLS options take the CA file and pin from params.
  if (source && params.tls != 0) source->SetTls(TlsOptions{true, params.tlsCaFile, params.tlsPin});
  return source;
}

}  // namespace vantrel
