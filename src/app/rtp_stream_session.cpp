#include "app/rtp_stream_session.hpp"

#include <chrono>

#include "core/log.hpp"
#include "core/random_source.hpp"
#include "core/result_codes.hpp"
#include "rtp_out/multicast_sender.hpp"
#include "rtp_out/rtp_session.hpp"

namespace vantrel {

namespace {
constexpr const char* kLog = "session";

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}
}  // namespace

std::unique_ptr<RtpSession> RtpStreamSession::CreateRtpOutput(bool latm) { return CreateRtpSession(latm, StopEvent()); }

std::unique_ptr<MulticastSender> RtpStreamSession::CreateMulticastOutput() {
  return std::make_unique<MulticastSender>(StopEvent());
}

std::filesystem::path RtpStreamSession::MulticastSdpFile() { return MulticastSdpPath(); }

std::uint32_t RtpStreamSession::SamplesPerBuffer() {
  const int blockAlign = Params().pcmFormat.blockAlign;
  return blockAlign > 0 ? static_cast<std::uint32_t>(InputBytes() / blockAlign) : 0;
}

void RtpStreamSession::StartReportTimer(int periodMs) { timerId_ = SessionQueue().SetTimer(kReportTimerId, periodMs); }

void RtpStreamSession::KillReportTimer() {
  if (timerId_ != 0) SessionQueue().KillTimer(timerId_);
  timerId_ = 0;
}

void RtpStreamSession::NotifyRetry() {
  KillReportTimer();
  Link().PostRetry(kRetryRtp);
}

void RtpStreamSession::OnTimer(unsigned /*timerId*/) {
  if (PollStop()) {
    KillReportTimer();
    return;
  }
  if (IsConnected() && Output() != nullptr) Output()->Tick();
}

void RtpStreamSession::OnReset() { KillReportTimer(); }

int RtpStreamSession::Connect() {
  if (Params().multicast != 0) return StartMulticast();
  if (Params().localServer != 0) {
    std::unique_ptr<RtpSession> output;
    try {
      output = CreateRtpOutput(Params().transportType == 2);
    } catch (const RandomSourceError& e) {
      LogError(kLog, e.what());
    }
    if (!output) {
      Link().PostError(kErrOutputCreate);
      return -1;
    }
    return StartLocalServer(std::move(output));
  }
  return StartRemotePush();
}

int RtpStreamSession::StartRemotePush() {
  const StreamParams& p = Params();
  const std::string serverKey = p.server + ":" + std::to_string(p.port);
  for (;;) {
    std::unique_ptr<RtpSession> rtp;
    try {
      rtp = CreateRtpOutput(p.transportType == 2);
    } catch (const RandomSourceError& e) {
      LogError(kLog, e.what());
    }
    if (!rtp) {
      Link().PostError(kErrOutputCreate);
      return -1;
    }
    const bool record = recordFormServers_.count(serverKey) != 0;
    rtp->SetPushForm(record ? PushForm::kRecord : PushForm::kReceive);
    LogInfo(kLog, "pushing to " + serverKey + "/" + p.fileName +
                      (record ? " with the record form (SETUP mode=record, RECORD)"
                              : " with the receive form (SETUP mode=receive, PLAY)"));
    rtp->Connect(p.server, p.port, p.fileName, p.bitrate * 32 / 8, true);

    const auto start = std::chrono::steady_clock::now();
    while (!rtp->IsConnected()) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (waited > kConnectLimitMs) {
        LogWarn(kLog, "no connection to " + serverKey + " within 20 s");
        NotifyRetry();
        ReleaseOutput(std::move(rtp));
        return 0;
      }
      if (WaitStop(1000)) {
        ReleaseOutput(std::move(rtp));
        return -1;
      }
      // A refused connect never completes: try again within the same 20 s,
      // so a receiver that comes back is reached within a second.
      if (rtp->ConnectFailed()) rtp->Connect(p.server, p.port, p.fileName, p.bitrate * 32 / 8, true);
    }

    if (rtp->Announce(p.user, p.password, p.streamName, p.description, static_cast<std::uint32_t>(p.sampleRate),
                      p.channels, static_cast<std::uint32_t>(p.bitrate), ConfigHex()) != 0) {
      LogWarn(kLog, "ANNOUNCE failed: " + Trimmed(rtp->lastError()));
      ReleaseOutput(std::move(rtp));
      if (WaitStop(kRefusedPauseMs)) return -1;
      NotifyRetry();
      return 0;
    }
    if (PollStop()) {
      ReleaseOutput(std::move(rtp));
      return -1;
    }
    if (rtp->Setup() != 0 || rtp->Play() != 0) {
      LogWarn(kLog, "push not started: " + Trimmed(rtp->lastError()));
      const bool switchForm = !record && rtp->StartRefused();
      ReleaseOutput(std::move(rtp));
      if (switchForm && !PollStop()) {
        // Servers other than Darwin-style ones take a push only in the
        // standard record form; try it at once and keep it for this server.
        recordFormServers_.insert(serverKey);
        LogInfo(kLog, serverKey + " refused the receive form; using the record form for it from now on");
        continue;
      }
      if (WaitStop(kRefusedPauseMs)) return -1;
      NotifyRetry();
      return 0;
    }

    rtp->SetSamplesPerBuffer(SamplesPerBuffer());
    RtpSession* output = rtp.get();
    AttachOutput(std::move(rtp));
    output->Tick();
    StartReportTimer(output->ReportPeriod(0) * 1000);
    LogInfo(kLog, "pushing RTP interleaved to " + output->requestUrl());
    return 0;
  }
}

int RtpStreamSession::StartMulticast() {
  const StreamParams& p = Params();
  std::unique_ptr<MulticastSender> sender;
  try {
    sender = CreateMulticastOutput();
  } catch (const RandomSourceError& e) {
    LogError(kLog, e.what());
  }
  if (!sender) {
    Link().PostError(kErrOutputCreate);
    return -1;
  }
  if (sender->Open(p.port, p.ttl) != 0) {
    // Without sockets every write would fail at once; pause like a refused
    // step instead of restarting in a tight loop.
    ReleaseOutput(std::move(sender));
    if (WaitStop(1000)) return -1;
    NotifyRetry();
    return 0;
  }
  sender->SetRates(static_cast<std::uint32_t>(p.sampleRate), static_cast<std::uint32_t>(p.bitrate));
  sender->WriteSdpFile(p.streamName, p.description, static_cast<std::uint32_t>(p.sampleRate), p.channels, p.ttl,
                       ConfigHex(), MulticastSdpFile());
  sender->SetSamplesPerBuffer(SamplesPerBuffer());
  MulticastSender* output = sender.get();
  AttachOutput(std::move(sender));
  Params().webUrl = "Multicast Address: " + output->GroupAddress() + ":" + std::to_string(output->port());
  timerPeriod_ = output->ReportPeriod() * 1000;
  output->Tick();
  StartReportTimer(timerPeriod_);
  return 0;
}

}  // namespace vantrel
