/*
 * Implements the metadata platform on Qt. One QTimer runs whichever tick callback was last
 * started. The MPRIS media player is made on first request. Titles go through InstanceChannel to
 * the other copies' sockets. Calls reach the main thread through MainThreadCalls, and delayed
 * calls use single-shot timers owned by this object.
 */
#include "app/qt_metadata_platform.hpp"

#include "app/instance_channel.hpp"
#include "app/mpris_media_player.hpp"
#include "core/log.hpp"

namespace vantrel {

QtMetadataPlatform::QtMetadataPlatform(std::string runtimeDir, int ownSlot, QObject* parent)
    : QObject(parent), runtimeDir_(std::move(runtimeDir)), ownSlot_(ownSlot) {
  connect(&timer_, &QTimer::timeout, this, [this] {
    // The tick may stop the timer (media player gone); keep the handler alive
    // while it runs.
    const std::function<void()> tick = tick_;
    if (tick) tick();
  });
}

QtMetadataPlatform::~QtMetadataPlatform() = default;

void QtMetadataPlatform::StartPollTimer(int periodMs, std::function<void()> tick) {
  // Starting again replaces the callback and restarts the timer with the new period.
  tick_ = std::move(tick);
  timer_.start(periodMs);
}

void QtMetadataPlatform::StopPollTimer() {
  timer_.stop();
  // Cleared after stopping, so a pending timeout finds no callback to run.
  tick_ = nullptr;
}

MediaPlayerQuery* QtMetadataPlatform::MediaPlayer() {
  // The player is made once and lives as long as the platform.
  if (!player_) player_ = std::make_unique<MprisMediaPlayer>();
  return player_.get();
}

void QtMetadataPlatform::BroadcastToOthers(std::uint32_t id, const std::string& utf8Title) {
  // With no runtime directory nothing is sent and nothing is logged.
  if (runtimeDir_.empty()) return;
  const int delivered = InstanceChannel::Broadcast(runtimeDir_, ownSlot_, id, utf8Title);
  LogDebug("metadata", "title broadcast on channel " + std::to_string(id) + " reached " + std::to_string(delivered) +
                           " other copies");
}

void QtMetadataPlatform::PostToMain(std::function<void()> fn) {
  mainCalls_.Post(std::move(fn));
}

void QtMetadataPlatform::RunLater(int delayMs, std::function<void()> fn) {
  // Tied to this object: nothing runs once the platform is gone.
  QTimer::singleShot(delayMs, this, std::move(fn));
}

}  // namespace vantrel
