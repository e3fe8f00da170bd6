#pragma once

#include <QBasicTimer>
#include <QStaticText>
#include <QString>

#include "ui/main_display.hpp"

namespace vantrel {

// The status line: progress and connection texts from the left edge, or the
// current title scrolling in from the right, 2 pixels every 100 ms. Main
// thread only.
class CStatusDisplay : public CMainDisplay {
  Q_OBJECT

 public:
  static constexpr int kScrollIntervalMs = 100;
  static constexpr int kScrollStep = 2;

  explicit CStatusDisplay(QWidget* parent = nullptr);

  // From the left edge in the running colour.
  void ShowTitle(const QString& text);
  // From the left edge in the status colour.
  void ShowStatus(const QString& text);
  // From the left edge in any colour (idle for "Disconnected").
  void ShowText(const QString& text, const QColor& colour);
  // On: upper-cases the text and scrolls it in from the right edge (nothing
  // when already scrolling). Off: back to the left edge, timer stopped.
  void SetScrolling(bool on);

  // What one timer tick does: repaint, move left, wrap once the text is gone.
  void ScrollStep();

  const QString& Text() const { return text_; }
  int ScrollPosition() const { return scrollPos_; }
  bool IsScrolling() const { return timer_.isActive(); }
  // The text's x and y offsets within the field.
  static constexpr int kTextTop = 5;

 protected:
  void DrawContent(QPainter& painter) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  int CharStep() const;
  // How far left the text must go before it has left the field.
  int ScrollOutDistance() const;

  // Lays the text out once per change of text or font, not at every step.
  void Relayout();

  QString text_;
  QStaticText laidOut_;
  int scrollOut_ = 0;  // ScrollOutDistance() of the current text
  int scrollPos_ = 0;
  QBasicTimer timer_;
};

}  // namespace vantrel
