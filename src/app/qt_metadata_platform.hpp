#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <string>

#include "app/main_thread_calls.hpp"
#include "app/metadata_platform.hpp"

namespace vantrel {

class MprisMediaPlayer;

// The metadata platform of the window and the headless front end: a QTimer
// for the polled sources, MPRIS for the media player, and the per-copy local
// sockets for broadcasts. Lives on the main thread; PostToMain from any.
class QtMetadataPlatform : public QObject, public MetadataPlatform {
  Q_OBJECT

 public:
  // runtimeDir and ownSlot locate the other copies' sockets (empty dir: no
  // other copies are reached).
  QtMetadataPlatform(std::string runtimeDir, int ownSlot, QObject* parent = nullptr);
  ~QtMetadataPlatform() override;

  void StartPollTimer(int periodMs, std::function<void()> tick) override;
  void StopPollTimer() override;
  bool PollTimerRunning() const override { return timer_.isActive(); }
  MediaPlayerQuery* MediaPlayer() override;
  void BroadcastToOthers(std::uint32_t id, const std::string& utf8Title) override;
  void PostToMain(std::function<void()> fn) override;
  void RunLater(int delayMs, std::function<void()> fn) override;

 private:
  std::string runtimeDir_;
  int ownSlot_;
  QTimer timer_;
  std::function<void()> tick_;
  std::unique_ptr<MprisMediaPlayer> player_;
  MainThreadCalls mainCalls_;
};

}  // namespace vantrel
