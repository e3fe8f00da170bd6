#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/capture_device_cache.hpp"
#include "app/front_panel.hpp"
#include "app/on_air_options.hpp"
#include "core/main_window_link.hpp"
#include "core/stream_params.hpp"
#include "settings/live_settings.hpp"

namespace vantrel {

class MetadataManager;
class StatusBoard;
class MetadataPlatform;
class SettingsStore;

// What the controller needs of a running session.
class SessionHandle {
 public:
  virtual ~SessionHandle() = default;
  virtual int Start(const StreamParams& params) = 0;
  virtual int SetTitle(const std::string& title) = 0;
  // Starts the stop without waiting. Returns false when the session's end
  // is still to come, announced by MainWindowLink::PostSessionEnded; true
  // when Stop() may follow at once (this version: sessions without a thread).
  virtual bool RequestStop() { return true; }
  // The whole stop protocol, waiting for the session's thread; the handle is
  // destroyed right after.
  virtual void Stop() = 0;
  // When the session thread last turned (StreamSession::LastTurn); nullopt
  // for sessions without a thread of their own.
  virtual std::optional<std::chrono::steady_clock::time_point> LastTurn() const { return std::nullopt; }
  // Bytes of stream the session's outputs took so far.
  virtual std::uint64_t BytesSent() const { return 0; }
};

// Creates the session for a parameter block (HTTP or RTP family); null when
// it cannot be created. `link` is where the session posts its notifications.
using SessionFactory = std::function<std::unique_ptr<SessionHandle>(const StreamParams&, MainWindowLink& link)>;

// Everything the main window decides, without widgets: the live settings,
// Encode and Stop, the handlers of the session's notifications, the elapsed
// time, title acceptance, settings load/save and the display texts. It drives
// a FrontPanel. Main thread only; session notifications must reach it through
// a MainWindowLink that queues them onto the main thread.
class EncoderController {
 public:
  using Clock = std::function<std::int64_t()>;  // wall clock, seconds

  EncoderController(FrontPanel& panel, SettingsStore* store, SessionFactory factory, MainWindowLink& link,
                    Clock clock = {});
  ~EncoderController();
  EncoderController(const EncoderController&) = delete;
  EncoderController& operator=(const EncoderController&) = delete;

  LiveSettings& Settings() { return settings_; }
  const LiveSettings& Settings() const { return settings_; }

  // Start-up: load the settings file (else the store), derive the selection
  // texts, rebuild the options sheet, refresh the displays.
  void LoadAtStartup(const std::string& filePath);
  // End of start-up: from now on Shutdown() saves the store; "Connect on
  // Start" runs Encode.
  void FinishStartup();
  // Takes over settings loaded elsewhere (the command line) as a load would.
  void AdoptSettings(const LiveSettings& settings);
  bool Initialised() const { return initialised_; }

  void Encode();
  // Starts the stop and returns at once: the displays reset now, and the
  // window turns idle ("Disconnected", Encode enabled) when the session
  // reports its end (OnSessionEnded). Nothing on this thread waits for it.
  void Stop();
  bool IsEncoding() const { return encoding_; }
  // A Stop is under way: still encoding for the buttons, no session notices.
  bool IsStopping() const { return stopping_ != nullptr; }

  // Session notifications (already on the main thread).
  void OnStatus(int code, long param, const std::string& text);
  // A player of the internal server came, started, paused, left or was
  // turned away (main thread). Told to the front end whether or not a
  // session runs (players are closed after the stop as well); a player
  // turned away because the server is full shows in the window's status
  // line until the next player comes or goes.
  void OnPlayer(PlayerChange change, const std::string& peer);
  void OnError(int code);
  void OnRetry(int kind);
  // Why the attempt a following OnRetry reports failed: the reason of its
  // RetryEvent.
  void OnRetryDetail(const std::string& detail);
  // The sound input went away (the stream goes on with silence) or is back.
  void OnInputNotice(bool away, const std::string& text);
  // A multicast stream goes out to group:port; told to the front end with
  // the status that puts it on air.
  void OnMulticast(const std::string& group, int port, const std::string& sdpPath);
  void OnLevels(const LevelRecord& levels);
  void OnDisconnected(int flag);
  void OnTitlePublished(const std::string& title);
  // The dead-air alarm (silent for `seconds`, or sound back): status line,
  // tray tip, log, and the operator's command for the change.
  void OnSilence(bool silent, int seconds);
  // A recording file started, or writing one failed.
  void OnRecording(bool failed, const std::string& text);
  // Recording and the dead-air alarm, for the sessions started from now on.
  void SetOnAirOptions(const OnAirOptions& options) { onAir_ = options; }
  // The board the status endpoint reads (null: none); main thread.
  void SetStatusBoard(StatusBoard* board) { board_ = board; }
  const OnAirOptions& OnAir() const { return onAir_; }
  bool InputSilent() const { return silent_; }
  // The session thread has ended: finish a Stop under way (or one the session
  // made itself) without waiting.
  void OnSessionEnded();

  // A new title from a title source (UTF-8): its control characters become
  // spaces, and it becomes the current title and goes to the running session.
  // The session gets at most one title per kTitleIntervalMs: one that comes
  // sooner waits for its turn, and a still newer one takes its place, so a
  // flood of titles from any source leaves a few updates a second, the last
  // one winning. (Without a metadata platform there is no timer, and every
  // title goes at once.)
  void NewTitle(const std::string& title);
  static constexpr int kTitleIntervalMs = 250;
  // Tests of the acceptance rules turn the spacing off (0).
  void SetTitleIntervalMs(int ms) { titleIntervalMs_ = ms; }

  // Title sources: the host gives the timers, the media player, the other
  // copies and the way back to the main thread (the sources that need none
  // of these run without it).
  void SetMetadataPlatform(MetadataPlatform* platform);
  MetadataManager& Metadata() { return *metadata_; }
  // A local broadcast from another copy (channel id, the bytes it carried).
  void OnLocalBroadcast(std::uint32_t id, const std::string& payload);
  bool HasSession() const { return session_ != nullptr; }
  // The running session's last turn (nullopt when none runs, or it has no
  // thread): what the service watchdog measures.
  std::optional<std::chrono::steady_clock::time_point> SessionLastTurn() const {
    return session_ ? session_->LastTurn() : std::nullopt;
  }

  // Called by the host once a second; updates the elapsed time while it runs.
  void OnClockTick();
  bool ClockRunning() const { return clockRunning_; }

  // An options page applied its values to Settings(): refresh what depends
  // on them (page 0 Audio, 1 Destination Server, 3 Stream Description,
  // 4 Metadata).
  void OnOptionsApplied(int pageCode);

  // Settings files. ReadSettingsFile returns 0 on success, 1 when the file
  // could not be opened or read (format errors are shown), -1 while
  // encoding (nothing done).
  int ReadSettingsFileCommand(const std::string& path);
  bool WriteSettingsFileCommand(const std::string& path);
  // Drop rules: only the first path counts; it must be a regular file and
  // end in "vtlses" (case-sensitive). Returns true when a file was loaded.
  bool DropFiles(const std::vector<std::string>& paths);
  // Hand-over from another copy (refused while encoding).
  void HandOver(const std::string& path);

  // Window teardown: Stop, then save the store if start-up completed.
  void Shutdown();

  // Display refreshers.
  void UpdateAudioText();
  void UpdateServerTexts();
  void ResetRunningDisplays();

  // The capture devices as last gathered (off this thread); the Audio page
  // offers these.
  std::vector<CaptureDeviceInfo> CaptureDevices() { return devices_.Get(); }
  // This machine's first IPv4 address as last looked up (off this thread);
  // the Destination Server page shows it. Each call starts a fresh lookup
  // for the next.
  std::string HostAddress();

  std::string TrayTip() const { return trayTip_; }
  static std::string ElapsedText(std::int64_t seconds);
  static std::string ErrorText(int code);
  // serverHost: the address players of the internal server open (this
  // computer's first address; empty: loopback).
  static std::string StreamAddressText(const LiveSettings& s, const std::string& serverHost = "");

 private:
  std::u16string warnedUrl_;  // the "URL" whose ignored parts were last reported
  int LoadFile(const std::string& path);
  void AfterLoad();
  void SelectCaptureDevice();
  void StartMetadataSource();
  void StopMetadataSources();
  // The end of Stop once the session is gone: join it (at once, its thread
  // has ended or the caller accepts the bounded wait), then the idle state.
  void FinishStop(std::unique_ptr<SessionHandle> session);
  // Shutdown and destruction: a Stop under way is completed here, waiting.
  void CompleteStopNow();

  FrontPanel& panel_;
  SettingsStore* store_;
  SessionFactory factory_;
  MainWindowLink& link_;
  Clock clock_;
  LiveSettings settings_;
  std::unique_ptr<SessionHandle> session_;
  std::unique_ptr<SessionHandle> stopping_;  // stop requested, end not yet reported
  std::string messageAfterStop_;             // an error's text, shown once idle
  StreamParams runningParams_;
  bool encoding_ = false;
  bool initialised_ = false;
  bool clockRunning_ = false;
  std::int64_t startTime_ = 0;
  int loads_ = 0;
  std::string trayTip_ = "Vantrel-PC SE";
  OnAirOptions onAir_;
  StatusBoard* board_ = nullptr;
  bool silent_ = false;
  // What the status line shows while streaming, as the event for the
  // method: also used to bring the line back after another text.
  void ShowRunningLine();
  std::string retryReason_;                  // for the next OnRetry
  std::optional<MulticastEvent> multicast_;  // for the next on-air status
  CaptureDeviceCache devices_;
  std::string warnedDevice_;  // the saved input last said to be absent
  BackgroundValue<std::string> hostAddress_;
  // Sends the current title to the session and notes when.
  void DeliverTitle();
  MetadataPlatform* platform_ = nullptr;
  std::int64_t lastTitleMs_ = -1;  // steady clock, ms; -1 none yet
  bool titlePending_ = false;      // a delivery waits for its turn
  int titleIntervalMs_ = kTitleIntervalMs;
  // Deferred deliveries hold this weakly, so none runs after the controller.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Declared last: its sources stop before anything else goes away.
  std::unique_ptr<MetadataManager> metadata_;
};

}  // namespace vantrel
