/*
 * Drives one streaming session from the main thread: it holds the live settings, builds stream
 * parameters from them, starts and stops the session made by the factory, and turns the session's
 * notices into front-panel events and status-board calls. Loads from a settings file or the store
 * end in AfterLoad, which rederives values, picks the capture device and refreshes the displays.
 * Stopping has two steps: Stop asks the session to end and, when that is not yet done, keeps it in
 * stopping_ until OnSessionEnded or CompleteStopNow finishes it in FinishStop. Most notices return
 * early once session_ is empty, so late ones from a stopped session change nothing. Titles are
 * paced through the metadata platform's RunLater.
 */
#include "app/encoder_controller.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "app/event_command.hpp"
#include "app/host_address.hpp"
#include "app/metadata_manager.hpp"
#include "app/metadata_platform.hpp"
#include "app/options_rules.hpp"
#include "app/status_board.hpp"
#include "app/stream_params_builder.hpp"
#include "core/log.hpp"
#include "core/result_codes.hpp"
#include "core/title_text.hpp"
#include "pipeline/capture_devices.hpp"
#include "settings/encoding_lists.hpp"
#include "settings/server_url.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_store.hpp"
#include "settings/text_convert.hpp"

namespace vantrel {

namespace {

constexpr const char* kProductName = "Vantrel-PC SE";
constexpr std::size_t kTrayTipMax = 127;  // 128 including the terminator

// Wall-clock seconds, the clock used when the constructor is given none.
std::int64_t SystemSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Monotonic milliseconds for title pacing, so changing the system time neither delays nor hurries
// a title.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The messages that mean a file was read but is malformed, unlike one that could not be opened;
// LoadFile shows only these.
bool IsFormatErrorText(const std::string& message) {
  return message == "Unknown File Format" || message == "Unexpected end of file." || message == "Unknown file format";
}

// Cuts to at most max bytes; shorter text is returned unchanged.
std::string Clip(std::string text, std::size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

}  // namespace

EncoderController::EncoderController(FrontPanel& panel, SettingsStore* store, SessionFactory factory,
                                     MainWindowLink& link, Clock clock)
    : panel_(panel),
      store_(store),
      factory_(std::move(factory)),
      link_(link),
      clock_(std::move(clock)),
      hostAddress_(FirstIpv4Address) {
  // An empty clock falls back to wall-clock seconds.
  if (!clock_) clock_ = SystemSeconds;
  // The metadata manager takes this controller and the panel by reference, so it is created once
  // both members are set.
  metadata_ = std::make_unique<MetadataManager>(*this, panel_);
  // Derived values and selection texts are computed for the default settings, so they are valid
  // before any load.
  RecomputeDerived(settings_);
  DeriveSelectionTexts(settings_);
}

EncoderController::~EncoderController() {
  // Metadata sources stop first; then the running session and any session still stopping are each
  // stopped and released.
  metadata_->StopSources();
  if (session_) {
    session_->Stop();
    session_.reset();
  }
  if (stopping_) {
    stopping_->Stop();
    stopping_.reset();
  }
}

// Returns the address found last and starts a fresh lookup for next time, so only the first call
// waits, for the lookup started at construction.
std::string EncoderController::HostAddress() {
  std::string address = hostAddress_.Get();
  hostAddress_.Refresh();
  return address;
}

void EncoderController::LoadAtStartup(const std::string& filePath) {
  // A settings file does not carry the store-only settings.
  if (!filePath.empty() && store_ != nullptr) LoadStoreOnlySettings(*store_, settings_);
  // A failed file load (LoadFile returns 1) falls back to the store and runs AfterLoad here; a
  // successful file load has already run it.
  if (filePath.empty() || LoadFile(filePath) != 0) {
    if (store_ != nullptr) LoadRegistrySettings(*store_, settings_);
    AfterLoad();
  }
  panel_.SetTrayTip(trayTip_);
  panel_.SetEncodingState(false);
  ResetRunningDisplays();
  // HasSoundInput waits for the first device scan, started at construction.
  if (devices_.HasSoundInput()) {
    panel_.ShowStatusLine("Disconnected", TextColour::Idle);
  } else {
    // Said once, without a box: the test tone stays on offer.
    panel_.ShowStatusLine("No sound input found: test tone only", TextColour::Status);
  }
}

void EncoderController::AdoptSettings(const LiveSettings& settings) {
  settings_ = settings;
  AfterLoad();
}

void EncoderController::FinishStartup() {
  initialised_ = true;
  // The Connect setting starts streaming right after startup; initialised_ also lets Shutdown
  // write the store.
  if (settings_.connect != 0) Encode();
}

// Every load ends here: the derived values, the selection texts, the sheet
// and the displays follow the new live settings.
void EncoderController::AfterLoad() {
  RecomputeDerived(settings_);
  DeriveSelectionTexts(settings_);
  SelectCaptureDevice();
  // loads_ counts AfterLoad calls; from the second load on, the sheet is told it is a rebuild.
  ++loads_;
  panel_.RebuildOptionsSheet(loads_ > 1);
  UpdateAudioText();
  UpdateServerTexts();
}

// The input is found by its stored name; without one, "Audio Port No" is a
// position in the device list. A name that is not in the list (a device
// unplugged, a sound server not running) and a position past its end select
// the first entry; the name is kept for when the input is back.
void EncoderController::SelectCaptureDevice() {
  // The list gathered last time; a fresh one is gathered meanwhile for the
  // next load or Apply, so ALSA and the sound server are never asked on this
  // thread.
  const auto devices = devices_.Get();
  devices_.Refresh();
  std::vector<std::string> names;
  names.reserve(devices.size());
  for (const auto& d : devices) names.push_back(d.name);
  bool absent = false;
  // absent is set when a stored name is not in the list; position indexes devices, which the cache
  // never leaves empty.
  const std::size_t position = CaptureDevicePosition(names, settings_, &absent);
  // warnedDevice_ keeps the name last warned about, so reloading the same missing device logs
  // once.
  if (absent && warnedDevice_ != settings_.audioDeviceName) {
    warnedDevice_ = settings_.audioDeviceName;
    LogWarn("settings", "the saved input \"" + settings_.audioDeviceName + "\" is not there now; using \"" +
                            devices.front().name + "\" (" + devices.front().label + ")");
  }
  // The page shows the input in use.
  if (!settings_.audioDeviceName.empty()) settings_.audioPortNo = static_cast<int>(position);
  settings_.captureDeviceId = static_cast<int>(position);
  settings_.captureDevice = devices[position].name;
}

int EncoderController::LoadFile(const std::string& path) {
  std::string message;
  // ReadSettingsFile fills settings_ directly; on failure message says why.
  const int rc = ReadSettingsFile(path, settings_, message);
  if (rc != 0) {
    LogInfo("settings", path + ": " + message);
    // A file that cannot be opened is passed over silently; a bad one says why.
    if (IsFormatErrorText(message)) panel_.ShowMessage(message);
    // 1 for any failure and 0 for success, the values LoadAtStartup and DropFiles test.
    return 1;
  }
  AfterLoad();
  return 0;
}

void EncoderController::Encode() {
  // A second Encode while running does nothing.
  if (encoding_) return;
  panel_.HideOptionsSheet();
  encoding_ = true;
  panel_.SetEncodingState(true);

  // encoding_ stays true with no session, so a later Stop goes straight to FinishStop with nothing
  // to stop.
  if (FindStreamMethod(settings_.streamMethod) == nullptr) return;  // nothing starts; Stop returns to idle

  runningParams_ = BuildStreamParams(settings_);
  // The onAir_ values are laid over the parameters built from the settings.
  onAir_.ApplyTo(runningParams_);
  retryReason_.clear();
  multicast_.reset();
  // warnedUrl_ limits the warning to once per URL text.
  if (const std::string ignored = IgnoredUrlParts(ParseServerUrl(settings_.url));
      !ignored.empty() && settings_.url != warnedUrl_) {
    warnedUrl_ = settings_.url;
    LogWarn("settings", "URL \"" + Utf16ToUtf8(settings_.url) + "\": " + ignored +
                            " ignored; the \"Port\" and \"Filename\" settings are used");
  }
  // Having no factory counts as having no session.
  session_ = factory_ ? factory_(runningParams_, link_) : nullptr;
  // Without a session the state goes back to idle, so the next Encode can try again.
  if (!session_) {
    LogWarn("session", "no session for stream method " + std::to_string(settings_.streamMethod));
    panel_.ShowMessage("This system runs out of resources.");
    encoding_ = false;
    panel_.SetEncodingState(false);
    return;
  }
  LogInfo("session", "starting stream method " + std::to_string(settings_.streamMethod) + " to " +
                         runningParams_.server + ":" + std::to_string(runningParams_.port) + ", input " +
                         runningParams_.deviceName);
  // A refused start is logged; Encode still goes on to the board and the tray tip.
  if (session_->Start(runningParams_) != 0) LogWarn("session", "the session did not take the start message");
  if (board_ != nullptr) {
    board_->Started(settings_.streamMethod, StreamAddressText(settings_));
    board_->Title(runningParams_.title);
  }

  const std::u16string& name = settings_.streamName;
  // The tray tip names the stream only for names of 1 to 100 UTF-16 units, and is clipped to 127
  // bytes.
  if (!name.empty() && name.size() <= 100) {
    trayTip_ = Clip(std::string(kProductName) + "\n" + Utf16ToUtf8(name), kTrayTipMax);
    panel_.SetTrayTip(trayTip_);
  }
}

void EncoderController::Stop() {
  // A set stopping_ means a stop already waits for the session thread, so repeated Stops do
  // nothing.
  if (!encoding_ || stopping_) return;
  silent_ = false;
  if (board_ != nullptr) {
    // The final byte count is read before the session is moved out of session_.
    if (session_) board_->BytesSent(session_->BytesSent());
    board_->Idle();
  }
  ResetRunningDisplays();
  std::unique_ptr<SessionHandle> session = std::move(session_);
  // RequestStop returning false means the session has not ended yet; a null session, or true, goes
  // straight to FinishStop.
  if (session && !session->RequestStop()) {
    // Its thread ends by itself within the bounded waits; OnSessionEnded
    // finishes the Stop, so no wait runs on this thread.
    stopping_ = std::move(session);
    return;
  }
  FinishStop(std::move(session));
}

void EncoderController::OnSessionEnded() {
  // Two cases: the end of a session that Stop set aside, or a session that ended by itself while
  // encoding.
  if (stopping_) {
    FinishStop(std::move(stopping_));
  } else if (session_ && encoding_) {
    // A session that ended without an error notice: Stop as the operator
    // would; its thread is gone, so the join is immediate.
    ResetRunningDisplays();
    FinishStop(std::move(session_));
  }
}

void EncoderController::FinishStop(std::unique_ptr<SessionHandle> session) {
  if (session) {
    session->Stop();
    session.reset();
  }
  // OnDisconnected(0) puts back the Disconnected line.
  encoding_ = false;
  OnDisconnected(0);
  panel_.SetEncodingState(false);
  trayTip_ = kProductName;
  panel_.SetTrayTip(trayTip_);
  // An error's text waits in messageAfterStop_ until here, so the box shows once the panel is
  // idle; the member is cleared before the box is shown.
  if (!messageAfterStop_.empty()) {
    const std::string text = std::move(messageAfterStop_);
    messageAfterStop_.clear();
    panel_.ShowMessage(text);
  }
}

void EncoderController::CompleteStopNow() {
  // Finishes a stop that was set aside, without waiting for OnSessionEnded.
  if (stopping_) FinishStop(std::move(stopping_));
}

void EncoderController::ResetRunningDisplays() {
  clockRunning_ = false;
  StopMetadataSources();
  panel_.SetMeters(-100, -100, -100, -100);
  panel_.ShowTime("0, 00:00:00", TextColour::Idle);
  // For methods with a random group, the address display is rewritten from the settings whenever a
  // session stops or retries.
  if (const StreamMethodInfo* info = FindStreamMethod(settings_.streamMethod); info != nullptr && info->randomGroup)
    panel_.SetStreamAddress(StreamAddressText(settings_));
}

void EncoderController::OnPlayer(PlayerChange change, const std::string& peer) {
  // Only starts, pauses, departures and drops reach the board, which counts a player as playing
  // only on kStarted.
  if (board_ != nullptr && (change == PlayerChange::kStarted || change == PlayerChange::kPaused ||
                            change == PlayerChange::kLeft || change == PlayerChange::kDropped))
    board_->Player(peer, change == PlayerChange::kStarted);
  const StreamMethodInfo* running = FindStreamMethod(runningParams_.method);
  // onAir tells the panel the internal server is streaming: a session, a running clock and a
  // local-server method.
  const bool onAir = session_ && clockRunning_ && running != nullptr && running->localServer;
  panel_.OnEvent(PlayerEvent{change, peer, onAir});
}

void EncoderController::OnStatus(int code, long param, const std::string& /*text*/) {
  if (!session_) return;  // a late notice of a session already stopped
  panel_.SetScrolling(false);
  panel_.ShowStatusLine("", TextColour::Status);
  switch (code) {
    case kStatusConnecting:
      panel_.OnEvent(StageEvent{SessionStage::kConnecting});
      break;
    case kStatusInitEncoder:
      panel_.OnEvent(StageEvent{SessionStage::kInitEncoder});
      break;
    case kStatusInitSound:
      panel_.OnEvent(StageEvent{SessionStage::kInitSound});
      break;
    case kStatusEncoderFormat:
      panel_.OnEvent(StageEvent{SessionStage::kEncoderFormat});
      break;
    case kStatusStreaming: {
      // startTime_ comes from the injectable clock, while the board gets wall time.
      startTime_ = clock_();
      clockRunning_ = true;
      if (board_ != nullptr) board_->Streaming(std::time(nullptr));
      ShowRunningLine();
      const StreamMethodInfo* running = FindStreamMethod(runningParams_.method);
      // A multicast notice waits in multicast_ until streaming starts and is dropped afterwards,
      // whether or not it was shown.
      if (running != nullptr && running->randomGroup && multicast_) panel_.OnEvent(*multicast_);
      multicast_.reset();
      if (running != nullptr && running->carriesTitles) StartMetadataSource();
      break;
    }
    case kStatusServerListening:
      // The internal server reports the port it listens on; it replaces the setting so the address
      // display shows it.
      settings_.port = static_cast<int>(param);
      UpdateServerTexts();
      break;
    default:
      break;
  }
}

void EncoderController::ShowRunningLine() {
  const StreamMethodInfo* running = FindStreamMethod(runningParams_.method);
  if (running != nullptr && running->localServer) {
    // Players on this computer open loopback; a loopback alias (Debian
    // names itself 127.0.1.1) reaches nobody else.
    const std::string path = ":" + std::to_string(settings_.port) + "/" + Utf16ToUtf8(settings_.filename);
    const std::string host = hostAddress_.Get();
    ServerReadyEvent ready{"rtsp://127.0.0.1" + path, settings_.port, {}};
    if (!host.empty() && host.rfind("127.", 0) != 0) ready.lanUrl = "rtsp://" + host + path;
    panel_.OnEvent(ready);
  } else if (running != nullptr && !running->carriesTitles) {
    panel_.OnEvent(OnAirEvent{false, {}});
  } else {
    panel_.OnEvent(OnAirEvent{true, settings_.title});
  }
}

void EncoderController::OnSilence(bool silent, int seconds) {
  // Only changes of state act, so repeated silent notices neither log nor start the command twice.
  if (!session_ || silent == silent_) return;
  silent_ = silent;
  if (board_ != nullptr) board_->Silence(silent);
  const std::string level = std::to_string(onAir_.silenceLevelDb);
  if (silent) {
    LogWarn("input", "Silence on input for " + std::to_string(seconds) + " s (both channels below " + level + " dBFS)");
  } else {
    LogWarn("input", "Input audio back");
  }
  panel_.SetScrolling(false);
  // When ShowSilence returns true, sound is back and the clock runs, the running line is redrawn.
  if (panel_.ShowSilence(silent, seconds) && !silent && clockRunning_) ShowRunningLine();
  // The tip gains a silence line while silent and goes back to trayTip_ afterwards; trayTip_
  // itself is left unchanged.
  panel_.SetTrayTip(silent ? Clip(trayTip_ + "\nSilence on input", kTrayTipMax) : trayTip_);

  const std::string& command = silent ? onAir_.onSilence : onAir_.onAudio;
  if (command.empty()) return;
  std::string why;
  // The command learns the event and the alarm's values through its environment, e.g.
  // VANTREL_EVENT=silence and VANTREL_SILENCE_SECONDS=15.
  const std::map<std::string, std::string> env = {{"VANTREL_EVENT", silent ? "silence" : "audio"},
                                                  {"VANTREL_SILENCE_SECONDS", std::to_string(seconds)},
                                                  {"VANTREL_SILENCE_LEVEL", level}};
  if (!StartEventCommand(command, env, &why))
    LogWarn("input", std::string(silent ? "--on-silence" : "--on-audio") + " command did not start: " + why);
}

void EncoderController::OnRecording(bool failed, const std::string& text) {
  if (!session_) return;  // the recorder has logged it
  if (board_ != nullptr) {
    if (failed)
      board_->RecordingFailed(text);
    else
      board_->RecordingFile(text);
  }
  panel_.NoteRecording(failed, text);
}

void EncoderController::OnError(int code) {
  if (!session_) return;
  LogInfo("session", "error " + std::to_string(code) + " ends the session");
  // The box comes once the window is idle, as after a finished Stop.
  messageAfterStop_ = ErrorText(code);
  panel_.OnEvent(ErrorEvent{code, messageAfterStop_});
  // Stop finishes the session or sets it aside; the error box appears in FinishStop.
  Stop();
}

void EncoderController::OnRetryDetail(const std::string& detail) {
  if (!session_) return;
  if (board_ != nullptr) board_->RetryReason(detail);
  // The reason is kept for the next OnRetry, which moves it into its event.
  retryReason_ = detail;
}

void EncoderController::OnInputNotice(bool away, const std::string& text) {
  if (!session_) return;
  if (away) panel_.SetScrolling(false);
  panel_.ShowStatusLine(text, away ? TextColour::Status : TextColour::Running);
}

void EncoderController::OnMulticast(const std::string& group, int port, const std::string& sdpPath) {
  if (!session_) return;
  // Kept until streaming starts; Encode and OnRetry clear it.
  multicast_ = MulticastEvent{group, port, sdpPath};
}

void EncoderController::OnRetry(int kind) {
  if (!session_) return;
  if (board_ != nullptr) board_->Retrying();
  ResetRunningDisplays();
  panel_.SetScrolling(false);
  // Any kind other than kRetryHttp counts as RTP.
  RetryEvent retry{kind != kRetryHttp ? RetryKind::kRtp : RetryKind::kHttp, std::move(retryReason_)};
  retryReason_.clear();
  multicast_.reset();
  panel_.OnEvent(retry);
}

void EncoderController::OnLevels(const LevelRecord& levels) {
  if (!session_) return;
  // The board takes the first two levels; the panel takes them in the order 0, 2, 1, 3.
  if (board_ != nullptr) board_->Levels(levels[0], levels[1]);
  // Truncation toward zero, as the meters take whole decibels.
  panel_.SetMeters(static_cast<int>(levels[0]), static_cast<int>(levels[2]), static_cast<int>(levels[1]),
                   static_cast<int>(levels[3]));
}

void EncoderController::OnDisconnected(int flag) {
  // A nonzero flag leaves the status line as it is.
  if (flag != 0) return;
  panel_.SetScrolling(false);
  panel_.ShowStatusLine("Disconnected", TextColour::Idle);
}

void EncoderController::OnTitlePublished(const std::string& title) {
  if (!session_) return;
  panel_.OnEvent(TitleSentEvent{title});
  if (board_ != nullptr) board_->Title(title);
  metadata_->OnTitlePublished(title);
}

void EncoderController::NewTitle(const std::string& text) {
  bool repaired = false;
  bool cut = false;
  bool controls = false;
  // PrepareTitle returns the title to send and reports through the three flags whether it replaced
  // bytes, replaced control characters or cut it.
  const std::string title = PrepareTitle(text, &repaired, &cut, &controls);
  if (repaired) LogInfo("title", "invalid UTF-8 in a title replaced by U+FFFD");
  if (controls) LogInfo("title", "control characters in a title replaced by spaces: " + QuotedText(title));
  if (cut)
    LogWarn("title", "title of " + std::to_string(text.size()) + " bytes cut to " + std::to_string(title.size()) +
                         " bytes (the longest title sent is " + std::to_string(kMaxSentTitleBytes) + " bytes)");
  // The settings and the field always take the newest title, even when nothing is sent.
  settings_.title = title;
  panel_.SetTitleField(title);
  if (!session_ || titlePending_) return;  // a waiting delivery takes the latest title
  const std::int64_t now = SteadyMs();
  // The first title goes at once, later ones at most one per titleIntervalMs_: last sent at 10000
  // ms with a 5000 ms interval, a title at 12000 ms waits 3000 ms.
  const std::int64_t due = lastTitleMs_ < 0 ? now : lastTitleMs_ + titleIntervalMs_;
  // Without a platform there is no timer, so the title is sent at once.
  if (platform_ == nullptr || now >= due) {
    DeliverTitle();
    return;
  }
  titlePending_ = true;
  // The weak pointer lets a late timer see that alive_ is gone before it touches this controller.
  std::weak_ptr<bool> alive = alive_;
  platform_->RunLater(static_cast<int>(due - now), [this, alive] {
    if (!alive.lock()) return;
    // The pending flag clears first, and DeliverTitle sends settings_.title, the newest title set
    // while waiting.
    titlePending_ = false;
    DeliverTitle();
  });
}

void EncoderController::DeliverTitle() {
  if (!session_) return;
  // The send time is the start of the next interval.
  lastTitleMs_ = SteadyMs();
  session_->SetTitle(settings_.title);
}

void EncoderController::OnClockTick() {
  if (board_ != nullptr && session_) board_->BytesSent(session_->BytesSent());
  if (!clockRunning_) return;
  // A negative elapsed time, as after the clock is set back, shows as zero.
  std::int64_t elapsed = clock_() - startTime_;
  if (elapsed < 0) elapsed = 0;
  panel_.ShowTime(ElapsedText(elapsed), TextColour::Running);
}

void EncoderController::OnOptionsApplied(int pageCode) {
  // Page 0 reselects the input and redraws the audio text; page 1 rederives values and redraws the
  // server texts; other pages do nothing here.
  switch (pageCode) {
    case 0:
      SelectCaptureDevice();
      UpdateAudioText();
      break;
    case 1:
      RecomputeDerived(settings_);
      UpdateServerTexts();
      break;
    default:
      break;
  }
}

int EncoderController::ReadSettingsFileCommand(const std::string& path) {
  // -1 refuses while encoding, apart from LoadFile's 1.
  if (encoding_) return -1;
  return LoadFile(path);
}

bool EncoderController::WriteSettingsFileCommand(const std::string& path) {
  if (path.empty()) return false;
  std::string message;
  if (WriteSettingsFile(path, settings_, message) == 0) return true;
  LogWarn("settings", path + ": " + message);
  return false;
}

bool EncoderController::DropFiles(const std::vector<std::string>& paths) {
  if (encoding_ || paths.empty()) return false;
  const std::string& path = paths.front();
  struct stat st {};
  // Only the first path counts, and only if it is a regular file.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  static constexpr std::string_view kSuffix = "vtlses";
  // The name must end in "vtlses"; the dot before it is not checked.
  if (path.size() < kSuffix.size() || path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return false;
  return LoadFile(path) == 0;
}

void EncoderController::HandOver(const std::string& path) {
  // A handed-over file is ignored while encoding, and its load result is not reported.
  if (encoding_) return;
  LoadFile(path);
}

void EncoderController::Shutdown() {
  Stop();
  // The settings are saved after the session has gone: this one wait at
  // window teardown is bounded by the stop protocol.
  CompleteStopNow();
  panel_.HideOptionsSheet();
  // The store is written only after FinishStartup has run.
  if (initialised_ && store_ != nullptr) SaveRegistrySettings(*store_, settings_);
}

void EncoderController::UpdateAudioText() {
  // The audio text shows what the settings would build, not the running parameters.
  const StreamParams p = BuildStreamParams(settings_);
  panel_.SetAudioMode(p.bitrate, p.codec, p.voiceOptimize != 0, p.sampleRate, p.channelMode);
}

void EncoderController::UpdateServerTexts() {
  panel_.SetServer(settings_.streamMethod, settings_.rtspType != 0);
  std::string serverHost;
  if (const StreamMethodInfo* info = FindStreamMethod(settings_.streamMethod); info != nullptr && info->localServer) {
    // A loopback alias (Debian names itself 127.0.1.1) reaches nobody else.
    serverHost = hostAddress_.Get();
    // A loopback host is dropped, so StreamAddressText uses 127.0.0.1.
    if (serverHost.rfind("127.", 0) == 0) serverHost.clear();
  }
  panel_.SetStreamAddress(StreamAddressText(settings_, serverHost));
}

void EncoderController::StartMetadataSource() { metadata_->StartSource(); }

void EncoderController::StopMetadataSources() { metadata_->StopSources(); }

void EncoderController::SetMetadataPlatform(MetadataPlatform* platform) {
  platform_ = platform;
  metadata_->SetPlatform(platform);
}

void EncoderController::OnLocalBroadcast(std::uint32_t id, const std::string& payload) {
  metadata_->OnLocalBroadcast(id, payload);
}

std::string EncoderController::ElapsedText(std::int64_t seconds) {
  char text[64];
  // Days, then hours, minutes and seconds: 90061 seconds gives "1, 01:01:01".
  std::snprintf(text, sizeof text, "%lld, %02lld:%02lld:%02lld", static_cast<long long>(seconds / 86400),
                static_cast<long long>((seconds / 3600) % 24), static_cast<long long>((seconds / 60) % 60),
                static_cast<long long>(seconds % 60));
  return text;
}

std::string EncoderController::ErrorText(int code) {
  // Codes not listed get the generic text.
  switch (code) {
    case kErrOutputCreate:
      return "This system runs out of resources while creating http object.";
    case kErrInvalidPassword:
      return "Invalid Password";
    case kErrStreamSetup:
      return "Fail to setup stream.\nPlease check server type, address, and port.";
    case kErrEncoderCreate:
      return "This system runs out of resources while creating encoder object.";
    case kErrEncoderParams:
      return "Unsupported stream format.";
    case kErrEncoderTransport:
      return "Unsuported stream type.";
    case kErrEncoderQuality:
      return "Unable to set up stream quality.";
    case kErrEncoderInputSize:
      return "Unable to retrive optimum buffer feed.";
    case kErrBufferTooBig:
      return "Buffer is too big.";
    case kErrSoundOpen:
      return "Unable to open sound device";
    case kErrSoundHeader:
      return "This system runs out of resources while creating buffer header.";
    case kErrSoundPrepare:
      return "Unable to prepare sound buffer.";
    case kErrSoundAdd:
      return "Unable to add sound buffer.";
    case kErrSoundStart:
      return "Uable to start sound device.";
    case kErrSoundBuffer:
      return "This system runs out of resources while creating buffer.";
    case kErrNoServerPort:
      return "Socket Error: Unable to find available port for the internal TCP/IP server";
    default:
      return "Unknow error";
  }
}

std::string EncoderController::StreamAddressText(const LiveSettings& s, const std::string& serverHost) {
  const StreamMethodInfo* info = FindStreamMethod(s.streamMethod);
  if (info == nullptr) return "";
  // A fixed address replaces everything else.
  if (info->fixedAddress != nullptr) return info->fixedAddress;
  std::string host = Utf16ToUtf8(HostForDisplay(ServerHostFromUrl(s.url)));
  // Players of the internal server open this computer, not a remote server.
  if (info->localServer) host = serverHost.empty() ? std::string("127.0.0.1") : serverHost;
  // The TLS scheme is used only when the method has one and the URL asks for TLS.
  const char* scheme = info->tlsScheme != nullptr && UrlWantsTls(s.url) ? info->tlsScheme : info->scheme;
  std::string text = scheme != nullptr ? scheme : "";
  text += host;
  // The port is left out only when it equals the method's nonzero default: with default 80, port
  // 8000 adds ":8000" and port 80 adds nothing.
  if (info->addressDefaultPort == 0 || s.port != info->addressDefaultPort) text += ":" + std::to_string(s.port);
  if (info->addressHasFile) text += "/" + Utf16ToUtf8(s.filename);
  return text;
}

}  // namespace vantrel
