/*
 * Runs one connect attempt of an HTTP-family source: create it, start the connect, poll until it
 * is connected, refused or out of time, log in, then attach it as the output. Each failure goes
 * through GiveUp, which logs, may pause, posts the reason and releases the source. Connect returns
 * -1 when a stop is asked or the source cannot be created. It returns 0 both when the source is
 * attached and when an attempt was given up.
 */
#include "app/http_stream_session.hpp"

#include "core/log.hpp"
#include "core/result_codes.hpp"
#include "http_out/http_source_factory.hpp"
#include "http_out/source_connection.hpp"
#include "http_out/ultravox_source.hpp"

namespace vantrel {

std::unique_ptr<SourceConnection> HttpStreamSession::CreateSource() { return CreateHttpSource(Params(), StopEvent()); }

// pause is true for refusals and false after a timeout, which has already waited out the connect
// limit. A stop during the pause returns -1 without posting a retry.
int HttpStreamSession::GiveUp(std::unique_ptr<SourceConnection> source, bool pause, const std::string& detail) {
  // The same reason every second would drown the log: say it when it changes.
  if (detail != lastDetail_) {
    LogWarn("session", "retrying: " + detail);
    lastDetail_ = detail;
  } else {
    LogInfo("session", "retrying: " + detail);
  }
  if (pause && WaitStop(kRefusedPauseMs)) {
    ReleaseOutput(std::move(source));
    return -1;
  }
  Link().PostRetryDetail(detail);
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
  // A lookup that fails or a connect refused at once is a refused step.
  const int started = source->Connect(p.server, p.port, SourceConnection::SendBufferBytes(p));
  if (started == kFail || started == kSocketUnusable) {
    const std::string detail = source->FailureDetail();
    return GiveUp(std::move(source), true, detail);
  }

  // Polled often, so a server that comes back is used at once; a connect
  // the peer refused ends the wait at once; only a connect that gets no
  // answer at all runs into the limit.
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const ConnectState state = source->PollConnect();
    if (state == ConnectState::kConnected) break;
    if (state == ConnectState::kFailed) {
      const std::string detail = source->FailureDetail();
      return GiveUp(std::move(source), true, detail);
    }
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (waited > kConnectLimitMs) {
      const std::string within = " within " + std::to_string(kConnectLimitMs / 1000) + " s";
      // A TLS handshake that stalls is told apart from a TCP connect that gets no answer, since in
      // that case the peer did take the connection.
      const std::string detail = source->InTlsHandshake()
                                     ? "no TLS handshake with " + source->PeerText() + within +
                                           " (the connection was taken, but the server did not answer)"
                                     : "no answer from " + source->PeerText() + within;
      return GiveUp(std::move(source), false, detail);
    }
    if (WaitStop(kConnectPollMs)) {
      ReleaseOutput(std::move(source));
      return -1;
    }
  }
  LogInfo("session", "connected to " + source->PeerText());

  if (auto* ultravox = dynamic_cast<UltravoxSource*>(source.get()); ultravox != nullptr) {
    ultravox->Authenticate(p.password, p.user);
    // The bitrate goes out in kbit/s: 128000 bit/s is sent as 128.
    if (ultravox->OpenBroadcast(p.fileName, p.webUrl, p.bitrate / 1000) != 0) {
      const std::string detail = source->FailureDetail();
      return GiveUp(std::move(source), true, detail);
    }
  } else {
    // Sources other than Ultravox log in with the password only; the user name is passed empty.
    if (source->Authenticate(p.password, "") != 0) {
      const std::string detail = source->FailureDetail();
      return GiveUp(std::move(source), true, detail);
    }
    if (PollStop()) {
      ReleaseOutput(std::move(source));
      return -1;
    }
    if (source->SendStreamInfo(p.streamName, p.description, p.webUrl, p.bitrate / 1000, p.genre, p.isPublic,
                               p.sampleRate, p.channels) != 0) {
      const std::string detail = source->FailureDetail();
      return GiveUp(std::move(source), true, detail);
    }
  }

  // Checked once more after login, so that a stop asked in the meantime never starts the output.
  if (PollStop()) {
    ReleaseOutput(std::move(source));
    return -1;
  }
  // Clearing the last reason makes the first failure after a good connect a warning again.
  lastDetail_.clear();
  AttachOutput(std::move(source));
  return 0;
}

}  // namespace vantrel
