#include "ui/status_display.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QTimerEvent>
#include <algorithm>

namespace vantrel {

CStatusDisplay::CStatusDisplay(QWidget* parent) : CMainDisplay(kStatusLineColour, parent) {
  SetPointFont(QStringLiteral("MS Shell Dlg"), 70);
}

void CStatusDisplay::ShowTitle(const QString& text) { ShowText(text, kRunningTextColour); }

void CStatusDisplay::ShowStatus(const QString& text) { ShowText(text, kStatusTextColour); }

void CStatusDisplay::ShowText(const QString& text, const QColor& colour) {
  scrollPos_ = 0;
  text_ = text;
  Relayout();
  SetTextColour(colour);
}

void CStatusDisplay::Relayout() {
  laidOut_.setText(text_);
  laidOut_.setTextFormat(Qt::PlainText);
  laidOut_.prepare(QTransform(), DisplayFont());
  scrollOut_ = ScrollOutDistance();
}

void CStatusDisplay::SetScrolling(bool on) {
  if (on) {
    if (timer_.isActive()) return;
    text_ = text_.toUpper();
    Relayout();
    scrollPos_ = width() + 1;
    timer_.start(kScrollIntervalMs, this);
  } else {
    scrollPos_ = 0;
    timer_.stop();
  }
  update();
}

int CStatusDisplay::CharStep() const { return QFontMetrics(DisplayFont()).averageCharWidth() + 2; }

int CStatusDisplay::ScrollOutDistance() const {
  // The character step is an estimate; faces whose capitals are wider than it
  // would otherwise wrap while the end of the title is still visible.
  const int estimate = static_cast<int>(text_.size()) * CharStep();
  return std::max(estimate, QFontMetrics(DisplayFont()).horizontalAdvance(text_));
}

void CStatusDisplay::ScrollStep() {
  update();
  scrollPos_ -= kScrollStep;
  if (scrollPos_ < -scrollOut_) scrollPos_ = width() + 1;
}

void CStatusDisplay::timerEvent(QTimerEvent* event) {
  if (event->timerId() == timer_.timerId()) {
    ScrollStep();
  } else {
    CMainDisplay::timerEvent(event);
  }
}

void CStatusDisplay::DrawContent(QPainter& painter) {
  if (text_.isEmpty()) return;
  // The laid-out text is placed by the top of its line, as DrawTextAt does.
  painter.drawStaticText(QPoint(scrollPos_, kTextTop), laidOut_);
}

}  // namespace vantrel
