#pragma once

#include <QObject>
#include <functional>

#include "app/encoder_controller.hpp"
#include "app/level_notice_gate.hpp"
#include "app/main_thread_calls.hpp"
#include "core/main_window_link.hpp"

namespace vantrel {

// MainWindowLink for the Qt main thread: every notice from a session thread
// is queued and handed to the controller on the thread that created this
// object, in the order it was posted (MainThreadCalls).
class QueuedMainWindowLink : public QObject, public MainWindowLink {
  Q_OBJECT
 public:
  // Create it on the main thread. Delivery needs the application object: a
  // link made before it starts delivering at SetController.
  explicit QueuedMainWindowLink(QObject* parent = nullptr);
  // Main thread.
  void SetController(EncoderController* controller);
  // A front end without meters takes no level records at all.
  void SetLevelsWanted(bool wanted) { levelGate_.SetEnabled(wanted); }

  // Level records are thinned to what a meter can show (LevelNoticeGate).
  // The gate is emptied even without a controller, so it never stays shut.
  void PostLevels(const LevelRecord& levels) override {
    if (!levelGate_.Offer(levels, LevelNoticeGate::Clock::now())) return;
    Enqueue([this] {
      const LevelRecord newest = levelGate_.Take();
      if (controller_ != nullptr) controller_->OnLevels(newest);
    });
  }
  void PostRetry(int kind) override {
    Queue([this, kind] { controller_->OnRetry(kind); });
  }
  void PostRetryDetail(const std::string& detail) override {
    Queue([this, detail] { controller_->OnRetryDetail(detail); });
  }
  void PostMulticast(const std::string& group, int port, const std::string& sdpPath) override {
    Queue([this, group, port, sdpPath] { controller_->OnMulticast(group, port, sdpPath); });
  }
  void PostError(int code) override {
    Queue([this, code] { controller_->OnError(code); });
  }
  void PostStatus(int code, long param, const std::string& text) override {
    Queue([this, code, param, text] { controller_->OnStatus(code, param, text); });
  }
  void PostTitle(const std::string& title) override {
    Queue([this, title] { controller_->OnTitlePublished(title); });
  }
  void PostInputNotice(bool away, const std::string& text) override {
    Queue([this, away, text] { controller_->OnInputNotice(away, text); });
  }
  void PostSilence(bool silent, int seconds) override {
    Queue([this, silent, seconds] { controller_->OnSilence(silent, seconds); });
  }
  void PostRecording(bool failed, const std::string& text) override {
    Queue([this, failed, text] { controller_->OnRecording(failed, text); });
  }
  void PostSessionEnded() override {
    Queue([this] { controller_->OnSessionEnded(); });
  }

 private:
  // Any thread. Queue's calls run only once a controller is set; Enqueue's
  // always run.
  void Queue(std::function<void()> call) {
    Enqueue([this, c = std::move(call)] {
      if (controller_ != nullptr) c();
    });
  }
  void Enqueue(std::function<void()> call) { calls_.Post(std::move(call)); }

  MainThreadCalls calls_;
  EncoderController* controller_ = nullptr;
  LevelNoticeGate levelGate_;
};

}  // namespace vantrel
