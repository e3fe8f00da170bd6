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
  // A multicast stream that was on air starts again on a new group; an
  // attempt that never got a datagram out keeps its group.
  if (multicast_ != nullptr && multicast_->SentPackets() > 0) multicastGroup_.reset();
  multicast_ = nullptr;
  Link().PostRetry(kRetryRtp);
}

void RtpStreamSession::OnTimer(unsigned /*timerId*/) {
  if (PollStop()) {
    KillReportTimer();
    return;
  }
  if (IsConnected() && Output() != nullptr) Output()->Tick();
}

void RtpStreamSession::OnReset() {
  KillReportTimer();
  multicast_ = nullptr;
}

int RtpStreamSession::Connect() {
  const StreamMethodInfo* info = FindStreamMethod(Params().method);
  if (info == nullptr) {
    Link().PostError(kErrOutputCreate);
    return -1;
  }
  switch (info->output) {
    case MethodOutput::kMulticast:
      return StartMulticast();
    case MethodOutput::kRtspServer:
      return StartInternalServer();
    case MethodOutput::kRtspPush:
      return StartRemotePush();
    default:
      // Not an output of this session.
      Link().PostError(kErrOutputCreate);
      return -1;
  }
}

int RtpStreamSession::StartInternalServer() {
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

int RtpStreamSession::GiveUp(std::unique_ptr<OutputSink> output, int pauseMs, const std::string& detail) {
  // The same reason on every attempt would drown the log: say it when it
  // changes.
  if (detail != lastDetail_) {
    LogWarn(kLog, "retrying: " + detail);
    lastDetail_ = detail;
  } else {
    LogInfo(kLog, "retrying: " + detail);
  }
  ReleaseOutput(std::move(output));
  if (pauseMs > 0 && WaitStop(pauseMs)) return -1;
  Link().PostRetryDetail(detail);
  NotifyRetry();
  return 0;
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
    rtp->Connect(p.server, p.port, p.fileName, p.bitrate * 32 / 8, true);

    const auto start = std::chrono::steady_clock::now();
    while (!rtp->IsConnected()) {
      const auto waited =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
      if (waited > kConnectLimitMs) {
        const std::string detail = rtp->serverAddress().empty() ? "cannot resolve " + p.server
                                                                : "no connection to " + serverKey + " within 20 s";
        return GiveUp(std::move(rtp), 0, detail);
      }
      if (WaitStop(1000)) {
        ReleaseOutput(std::move(rtp));
        return -1;
      }
      // A refused connect never completes: try again within the same 20 s,
      // so a receiver that comes back is reached within a second.
      if (rtp->ConnectFailed()) rtp->Connect(p.server, p.port, p.fileName, p.bitrate * 32 / 8, true);
    }

    // The form a refusal taught us wins; otherwise the server's own list of
    // methods decides, so a receiver that takes one try only (FFmpeg's listen
    // mode ends at a PLAY it does not take) gets the right form at once.
    const auto known = knownForms_.find(serverKey);
    PushForm form = known != knownForms_.end() ? known->second : PushForm::kReceive;
    if (known == knownForms_.end()) {
      if (rtp->Options() != 0) {
        if (PollStop()) {
          ReleaseOutput(std::move(rtp));
          return -1;
        }
        const std::string detail = rtp->FailureDetail();
        return GiveUp(std::move(rtp), kRefusedPauseMs, detail);
      }
      if (const auto offered = rtp->OfferedPushForm()) form = *offered;
    }
    rtp->SetPushForm(form);
    const bool record = form == PushForm::kRecord;
    LogInfo(kLog, "pushing to " + serverKey + "/" + p.fileName +
                      (record ? " with the record form (SETUP mode=record, RECORD)"
                              : " with the receive form (SETUP mode=receive, PLAY)"));

    if (rtp->Announce(p.user, p.password, p.streamName, p.description, static_cast<std::uint32_t>(p.sampleRate),
                      p.channels, static_cast<std::uint32_t>(p.bitrate), ConfigHex()) != 0) {
      LogInfo(kLog, "ANNOUNCE failed: " + Trimmed(rtp->lastError()));
      const std::string detail = rtp->FailureDetail().empty() ? Trimmed(rtp->lastError()) : rtp->FailureDetail();
      return GiveUp(std::move(rtp), kRefusedPauseMs, detail);
    }
    if (PollStop()) {
      ReleaseOutput(std::move(rtp));
      return -1;
    }
    if (rtp->Setup() != 0 || rtp->Play() != 0) {
      const bool switchForm = known == knownForms_.end() && rtp->StartRefused();
      LogInfo(kLog, "push not started: " + Trimmed(rtp->lastError()));
      if (switchForm && !PollStop()) {
        // The other form, at once, and kept for this server: Darwin-style
        // servers take the receive form, most others only the record form.
        const PushForm other = record ? PushForm::kReceive : PushForm::kRecord;
        knownForms_[serverKey] = other;
        ReleaseOutput(std::move(rtp));
        LogInfo(kLog, serverKey + " refused the " + (record ? "record" : "receive") + " form; using the " +
                          (record ? "receive" : "record") + " form for it from now on");
        continue;
      }
      const std::string detail = rtp->FailureDetail().empty() ? Trimmed(rtp->lastError()) : rtp->FailureDetail();
      return GiveUp(std::move(rtp), kRefusedPauseMs, detail);
    }

    lastDetail_.clear();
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
  // At most one attempt a second, whatever ended the last one (a send that
  // failed at once included).
  const auto now = std::chrono::steady_clock::now();
  if (lastMulticastStart_) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - *lastMulticastStart_).count();
    if (since < kMulticastAttemptMs && WaitStop(static_cast<int>(kMulticastAttemptMs - since))) return -1;
  }
  lastMulticastStart_ = std::chrono::steady_clock::now();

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
  if (multicastGroup_) sender->UseGroup(*multicastGroup_);
  if (sender->Open(p.port, p.ttl) != 0) {
    // Without sockets every write would fail at once; pause like a refused
    // step instead of restarting in a tight loop.
    return GiveUp(std::move(sender), kMulticastAttemptMs, "cannot open the multicast sockets");
  }
  multicastGroup_ = sender->Group();
  // Without a route to the group nothing can be sent: no description, no
  // "Connected", a retry with its reason.
  if (sender->CheckRoute() != 0) {
    const std::string detail = sender->WriteFailure();
    return GiveUp(std::move(sender), kMulticastAttemptMs, detail);
  }
  sender->SetRates(static_cast<std::uint32_t>(p.sampleRate), static_cast<std::uint32_t>(p.bitrate));
  const std::filesystem::path sdp = MulticastSdpFile();
  std::string sdpPath;
  if (sender->WriteSdpFile(p.streamName, p.description, static_cast<std::uint32_t>(p.sampleRate), p.channels, p.ttl,
                           ConfigHex(), sdp))
    sdpPath = sdp.string();
  sender->SetSamplesPerBuffer(SamplesPerBuffer());
  MulticastSender* output = sender.get();
  AttachOutput(std::move(sender));
  multicast_ = output;
  lastDetail_.clear();
  Link().PostMulticast(output->GroupAddress(), output->port(), sdpPath);
  timerPeriod_ = output->ReportPeriod() * 1000;
  output->Tick();
  StartReportTimer(timerPeriod_);
  return 0;
}

}  // namespace vantrel
