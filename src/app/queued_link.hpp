#pragma once

#include <QObject>
#include <QPointer>

#include "app/encoder_controller.hpp"
#include "app/level_notice_gate.hpp"
#include "core/main_window_link.hpp"

namespace vantrel {

// MainWindowLink for the Qt main thread: every notice from a session thread
// is queued onto the thread that owns this object and handed to the
// controller there, in the order it was posted.
class QueuedMainWindowLink : public QObject, public MainWindowLink {
  Q_OBJECT
 public:
  explicit QueuedMainWindowLink(QObject* parent = nullptr) : QObject(parent) {}
  void SetController(EncoderController* controller) { controller_ = controller; }
  // A front end without meters takes no level records at all.
  void SetLevelsWanted(bool wanted) { levelGate_.SetEnabled(wanted); }

  // Level records are thinned to what a meter can show (LevelNoticeGate).
  void PostLevels(const LevelRecord& levels) override {
    if (!levelGate_.Offer(levels, LevelNoticeGate::Clock::now())) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
          const LevelRecord newest = levelGate_.Take();
          if (controller_) controller_->OnLevels(newest);
        },
        Qt::QueuedConnection);
  }
  void PostRetry(int kind) override {
    Queue([this, kind] { controller_->OnRetry(kind); });
  }
  void PostRetryDetail(const std::string& detail) override {
    Queue([this, detail] { controller_->OnRetryDetail(detail); });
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

 private:
  template <typename F>
  void Queue(F&& f) {
    QMetaObject::invokeMethod(
        this,
        [this, fn = std::forward<F>(f)] {
          if (controller_) fn();
        },
        Qt::QueuedConnection);
  }

  EncoderController* controller_ = nullptr;
  LevelNoticeGate levelGate_;
};

}  // namespace vantrel
