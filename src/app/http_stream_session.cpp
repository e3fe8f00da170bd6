#include "app/http_stream_session.hpp"

#include "core/result_codes.hpp"
#include "http_out/http_source_factory.hpp"
#include "http_out/ultravox_source.hpp"

namespace vantrel {

std::unique_ptr<SourceConnection> HttpStreamSession::CreateSource() { return CreateHttpSource(Params(), StopEvent()); }

int HttpStreamSession::GiveUp(std::unique_ptr<SourceConnection> source, bool pause) {
  if (pause && WaitStop(1000)) {
    ReleaseOutput(std::move(source));
    return -1;
  }
  NotifyRetry();
  ReleaseOutput(std::move(source));
  return 0;
}

int HttpStreamSession::Connect() {
  std::unique_ptr<SourceConnection> source = CreateSource();
  if (!source) {
    Link().PostError(kErrOutputCreate);
    return -1;
  }
  const StreamParams& p = Params();
  source->Connect(p.server, p.port, SourceConnection::SendBufferBytes(p));

  const auto start = std::chrono::steady_clock::now();
  while (!source->IsConnected()) {
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (waited > kConnectLimitMs) return GiveUp(std::move(source), false);
    if (WaitStop(1000)) {
      ReleaseOutput(std::move(source));
      return -1;
    }
  }

  if (p.method == StreamMethod::kUltravox3) {
    auto* ultravox = static_cast<UltravoxSource*>(source.get());
    ultravox->Authenticate(p.password, p.user);
    if (ultravox->OpenBroadcast(p.fileName, p.webUrl, p.bitrate / 1000) != 0) return GiveUp(std::move(source), true);
  } else {
    if (source->Authenticate(p.password, "") != 0) return GiveUp(std::move(source), true);
    if (PollStop()) {
      ReleaseOutput(std::move(source));
      return -1;
    }
    if (source->SendStreamInfo(p.streamName, p.description, p.webUrl, p.bitrate / 1000, p.genre, p.isPublic,
                               p.sampleRate, p.channels) != 0)
      return GiveUp(std::move(source), true);
  }

  if (PollStop()) {
    ReleaseOutput(std::move(source));
    return -1;
  }
  AttachOutput(std::move(source));
  return 0;
}

}  // namespace vantrel
