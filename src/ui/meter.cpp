#include "ui/meter.hpp"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <algorithm>

namespace vantrel {

CMeter::CMeter(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void CMeter::SetLevels(int level, int peak) {
  level = std::max(level, kFloorDb);
  peak = std::max(peak, kFloorDb);
  // A steady input gives the same whole decibels buffer after buffer; the
  // picture would not change, so there is nothing to repaint.
  if (level == level_ && peak == peak_) return;
  level_ = level;
  peak_ = peak;
  update();
}

void CMeter::paintEvent(QPaintEvent* /*event*/) {
  const int w = width();
  const int h = height();
  // The gradient spans the whole width, so a short bar shows only grey.
  QLinearGradient gradient(0, 0, w, 0);
  gradient.setColorAt(0.0, QColor(90, 90, 90));
  gradient.setColorAt(1.0, QColor(255, 204, 0));

  QImage picture(w, h, QImage::Format_ARGB32_Premultiplied);
  picture.fill(QColor(70, 70, 70));
  {
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int bar = BarWidth(level_, w);
    if (bar > 0) painter.fillRect(QRect(0, 0, bar, h), gradient);
    // A 2-pixel pen centred on x covers columns x-1 and x; at -30 dB both
    // lie left of the field.
    const int x = MarkerX(peak_, w);
    painter.fillRect(QRect(x - 1, 0, 2, h), QColor(255, 0, 0));
  }
  QPainter screen(this);
  screen.drawImage(0, 0, picture);
}

}  // namespace vantrel
