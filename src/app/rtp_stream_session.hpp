#pragma once

#include <netinet/in.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "pipeline/stream_session.hpp"
#include "rtp_out/rtsp_protocol.hpp"
#include "rtp_out/server_request.hpp"

namespace vantrel {

class RtpSession;
class MulticastSender;

// The session of the RTP methods: pushes to a remote RTSP server (method 0)
// or sends to a multicast group (method 2), and ticks the output's RTCP
// reports from a timer on the session thread. The internal server (method 1)
// hooks in through StartLocalServer.
//
// A push starts with OPTIONS: a server whose Public list names RECORD gets
// the record form (SETUP mode=record, RECORD), any other the receive form
// (SETUP mode=receive, PLAY). A push that a server refuses at SETUP or at the
// start request (a status other than 200, or the connection dropped) is tried
// again at once with the other form, which is then used for that server for
// the rest of the run. Every retry tells the main window why (the server's
// status line, "refused: wrong user name or password", no connection).
// Everything runs on the session thread. Made with
// MakeSession<RtpStreamSession>(mainWindow).
class RtpStreamSession : public StreamSession {
 public:
  RtpStreamSession(Key key, MainWindowLink& mainWindow) : StreamSession(key, mainWindow) {}

  static constexpr int kConnectLimitMs = 20000;
  // The pause after a refused ANNOUNCE, SETUP or PLAY.
  static constexpr int kRefusedPauseMs = 10000;
  static constexpr unsigned kReportTimerId = 1;
  // Multicast: the pause after a failed attempt, and the least time between
  // two attempts.
  static constexpr int kMulticastAttemptMs = 1000;

  // Told when players of the internal server come, start, pause and leave
  // (from the server's threads). Set before Start.
  void SetAudienceObserver(AudienceObserver observer) { audience_ = std::move(observer); }

 protected:
  int Connect() override;
  void NotifyRetry() override;
  void OnTimer(unsigned timerId) override;
  void OnReset() override;

  // Factories, overridable for tests. Null (or RandomSourceError) is
  // reported as error 1.
  virtual std::unique_ptr<RtpSession> CreateRtpOutput(bool latm);
  virtual std::unique_ptr<MulticastSender> CreateMulticastOutput();
  // Where the multicast description goes: "multicast.sdp" in the current
  // directory.
  virtual std::filesystem::path MulticastSdpFile();
  // Method 1: serve the stream from the given output with the internal
  // server (local_server_start.cpp); error 16 when it finds no port.
  virtual int StartLocalServer(std::unique_ptr<RtpSession> output);

  // Starts the report timer for the output now attached.
  void StartReportTimer(int periodMs);

 private:
  // The start of each output, as the method's row names it.
  int StartRemotePush();
  int StartInternalServer();
  // Ends a failed attempt: logs the reason (a warning when it changed),
  // releases the output, pauses pauseMs (0: none), then the retry notice
  // with the reason. -1 when a stop came during the pause, else 0.
  int GiveUp(std::unique_ptr<OutputSink> output, int pauseMs, const std::string& detail);
  int StartMulticast();
  void KillReportTimer();
  std::uint32_t SamplesPerBuffer();

  unsigned timerId_ = 0;
  int timerPeriod_ = 0;  // milliseconds, multicast only
  // "server:port" of the servers that refused one push form: the other one.
  std::map<std::string, PushForm> knownForms_;
  std::string lastDetail_;  // the reason of the last retry
  // Multicast: the sender on air (owned by the session), the group kept for
  // the next attempt, and when the last attempt began.
  MulticastSender* multicast_ = nullptr;
  std::optional<in_addr> multicastGroup_;
  std::optional<std::chrono::steady_clock::time_point> lastMulticastStart_;
  AudienceObserver audience_;
};

}  // namespace vantrel
