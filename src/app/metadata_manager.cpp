/*
 * Runs the single title source chosen in the live settings and passes each title it yields through
 * AcceptTitle to the controller. StartSource stops what ran before, then starts a poll timer, a
 * serial reader, an HTTP poller or a TCP listener by type; StopSources undoes all of them. Source
 * threads hand their results to the Post functions, and ToMain forwards those to the main thread
 * only while the manager still exists. A published title goes out to the other copies and comes
 * back to this one through OnLocalBroadcast.
 */
#include "app/metadata_manager.hpp"

#include "app/encoder_controller.hpp"
#include "app/metadata_platform.hpp"
#include "core/log.hpp"
#include "metadata/http_title_poller.hpp"
#include "metadata/media_player.hpp"
#include "metadata/serial_title_reader.hpp"
#include "metadata/tcp_title_listener.hpp"
#include "metadata/title_file.hpp"
#include "metadata/title_parsers.hpp"
#include "settings/text_convert.hpp"

namespace vantrel {

namespace {

constexpr int kPollPeriodMs = 15000;
constexpr int kSerialBaudIndex = 2;  // 9600

constexpr const char* kComPortText = "Unable to open COM port.";
constexpr const char* kMediaPlayerText =
    "Unable to connect to Winamp.\n\nMake sure Winamp is running.    \n\nMetadata is now disabled.\n";

// These origins are polled and report the same title again and again, so a repeat of the current
// title is dropped for them.
bool DropsEqualTitle(TitleOrigin origin) {
  return origin == TitleOrigin::kFile || origin == TitleOrigin::kMediaPlayer || origin == TitleOrigin::kHttpPoll;
}

// Titles from these two origins are taken even when no session is running.
bool TakenWithoutSession(TitleOrigin origin) {
  return origin == TitleOrigin::kHttpPoll || origin == TitleOrigin::kLocalBroadcast;
}

}  // namespace

MetadataManager::MetadataManager(EncoderController& controller, FrontPanel& panel)
    : controller_(controller), panel_(panel), alive_(std::make_shared<MetadataManager*>(this)) {}

MetadataManager::~MetadataManager() { StopSources(); }

void MetadataManager::StartSource() {
  // The old source is always stopped first, so at most one source runs.
  StopSources();
  const LiveSettings& s = controller_.Settings();
  // With metadata disabled nothing starts, and runningSource_ stays at -1 from StopSources.
  if (s.enabled == 0) return;
  switch (s.metadataType) {
    case kMetadataFile:
      // File polling needs the platform's timer; without a platform the source is neither started
      // nor recorded as running.
      if (platform_ == nullptr) return;
      platform_->StartPollTimer(kPollPeriodMs, [this] { PollTitleFile(); });
      break;
    case kMetadataLocalBroadcast:
      break;  // titles arrive from the other copies
    case kMetadataMediaPlayer:
      if (platform_ == nullptr) return;
      platform_->StartPollTimer(kPollPeriodMs, [this] { PollMediaPlayer(); });
      break;
    case kMetadataSerialSimian:
    case kMetadataSerialNexgen: {
      auto reader = std::make_unique<SerialTitleReader>(static_cast<TitleSourceLink&>(*this));
      // The record end character depends on the serial format chosen.
      const char end = s.metadataType == kMetadataSerialSimian ? kSimianRecordEnd : kNexgenRecordEnd;
      // Open returns 0 on failure; the reader is then dropped, the operator is shown the port
      // message and no source is recorded.
      if (reader->Open(s.comPort, end, kSerialBaudIndex) == 0) {
        LogWarn("metadata", "serial port " + SerialTitleReader::DevicePath(s.comPort) + " failed with " +
                                std::to_string(reader->LastError()));
        panel_.ShowMessage(kComPortText);
        return;
      }
      serial_ = std::move(reader);
      // Kept so OnSerialRecord parses records in the format the port was opened for.
      serialType_ = s.metadataType;
      break;
    }
    case kMetadataHttpOtsdj:
      poller_ = std::make_unique<HttpTitlePoller>(static_cast<TitleSourceLink&>(*this));
      poller_->Start(NarrowLowByte(s.otsdjServer), static_cast<std::uint16_t>(s.otsdjServerPort));
      break;
    case kMetadataTcpNexgen:
      listener_ = std::make_unique<TcpTitleListener>(static_cast<TitleSourceLink&>(*this));
      // A port that cannot be bound leaves the source idle, as before.
      listener_->Listen(DottedAddress(static_cast<std::uint32_t>(s.nexgenClientIp)),
                        static_cast<std::uint16_t>(s.nexgenServerPort), NarrowLowByte(s.nexgenBindAddress));
      break;
    // An unknown type starts nothing and leaves runningSource_ at -1.
    default:
      return;
  }
  runningSource_ = s.metadataType;
  LogInfo("metadata", "title source " + std::to_string(runningSource_) + " started");
}

void MetadataManager::StopSources() {
  if (platform_ != nullptr) platform_->StopPollTimer();
  // Each source is stopped before any of them is destroyed.
  if (poller_) poller_->Stop();
  if (listener_) listener_->Stop();
  if (serial_) serial_->Stop();
  poller_.reset();
  listener_.reset();
  serial_.reset();
  runningSource_ = -1;
}

bool MetadataManager::AcceptTitle(TitleOrigin origin, const std::string& title) {
  // A file poll that reads the title already in the settings returns false, and the controller is
  // not called.
  if (DropsEqualTitle(origin) && title == controller_.Settings().title) return false;
  if (!TakenWithoutSession(origin) && !controller_.HasSession()) return false;
  controller_.NewTitle(title);
  return true;
}

bool MetadataManager::Broadcasting() const {
  const LiveSettings& s = controller_.Settings();
  if (s.enableLocalBroadcast == 0) return false;
  // A copy whose source is the local broadcast never sends one: its own
  // titles would come back to it, or go round between two such copies.
  return !(s.enabled != 0 && s.metadataType == kMetadataLocalBroadcast);
}

void MetadataManager::OnTitlePublished(const std::string& title) {
  if (!Broadcasting()) return;
  // The id goes out as an unsigned 32-bit value; receivers compare it with their own
  // sourceBroadcastId.
  const auto id = static_cast<std::uint32_t>(controller_.Settings().boardcastId);
  if (platform_ != nullptr) platform_->BroadcastToOthers(id, title);
  // This copy is one of the receivers too.
  OnLocalBroadcast(id, title);
}

void MetadataManager::OnLocalBroadcast(std::uint32_t id, std::string_view payload) {
  const LiveSettings& s = controller_.Settings();
  // Only a copy with metadata enabled, httpFamily equal to 1 and the local broadcast as its source
  // takes broadcast titles.
  if (s.enabled == 0 || s.httpFamily != 1 || s.metadataType != kMetadataLocalBroadcast) return;
  if (id != static_cast<std::uint32_t>(s.sourceBroadcastId)) return;
  // The title ends at the first NUL byte: "abc", NUL, "xyz" gives "abc".
  const auto zero = payload.find('\0');
  if (zero != std::string_view::npos) payload = payload.substr(0, zero);
  AcceptTitle(TitleOrigin::kLocalBroadcast, std::string(payload));
}

void MetadataManager::PollTitleFile() {
  // Polling does nothing while no session runs.
  if (!controller_.HasSession()) return;
  const auto title = vantrel::PollTitleFile(Utf16ToUtf8(controller_.Settings().fileLocation));
  if (title) AcceptTitle(TitleOrigin::kFile, *title);
}

void MetadataManager::PollMediaPlayer() {
  if (!controller_.HasSession()) return;
  MediaPlayerQuery* player = platform_ != nullptr ? platform_->MediaPlayer() : nullptr;
  const MediaPlayerQuery::Result result = player != nullptr ? player->Query() : MediaPlayerQuery::Result{};
  switch (result.state) {
    case MediaPlayerQuery::State::kNotRunning:
      // A player that is not running ends the polling until StartSource runs again, and the
      // operator is told that metadata is off.
      if (platform_ != nullptr) platform_->StopPollTimer();
      runningSource_ = -1;
      panel_.ShowMessage(kMediaPlayerText);
      break;
    case MediaPlayerQuery::State::kNoTitle:
      break;
    case MediaPlayerQuery::State::kTitle:
      AcceptTitle(TitleOrigin::kMediaPlayer, result.title);
      break;
  }
}

void MetadataManager::OnSerialRecord(const std::string& record) {
  // Records that arrive after the reader has been stopped are ignored.
  if (!serial_) return;
  if (auto title = ParseSerialRecord(record, serialType_)) AcceptTitle(TitleOrigin::kSerial, *title);
}

void MetadataManager::OnHttpTitle(const std::string& title) { AcceptTitle(TitleOrigin::kHttpPoll, title); }

void MetadataManager::OnTcpTitle(const std::string& title) { AcceptTitle(TitleOrigin::kTcpFeed, title); }

template <typename F>
void MetadataManager::ToMain(F&& f) {
  if (platform_ == nullptr) return;
  // alive_ dies with the manager, so a call queued before the destruction finds the weak pointer
  // expired and does nothing.
  std::weak_ptr<MetadataManager*> alive = alive_;
  platform_->PostToMain([alive, fn = std::forward<F>(f)] {
    if (auto self = alive.lock()) fn(**self);
  });
}

void MetadataManager::PostSerialRecord(const std::string& record) {
  // The record is captured by value, so the queued call does not depend on the posting thread's
  // string.
  ToMain([record](MetadataManager& m) { m.OnSerialRecord(record); });
}

void MetadataManager::PostTcpTitle(const std::string& title) {
  ToMain([title](MetadataManager& m) { m.OnTcpTitle(title); });
}

void MetadataManager::PostHttpTitle(const std::string& title) {
  ToMain([title](MetadataManager& m) { m.OnHttpTitle(title); });
}

void MetadataManager::PostTcpFailure(int kind) {
  // A report for the log only: the window has nothing to show for it.
  LogInfo("metadata", "TCP title client dropped (failure kind " + std::to_string(kind) + ")");
}

}  // namespace vantrel
