/*
 * Paints the application icon with QPainter in a square of side s, so every shape scales with the
 * size. The icon is a gradient rounded square, a 49-point wave and a partly filled level bar.
 * DrawAppIcon paints it onto a transparent pixmap, and MakeAppIcon collects six such pixmaps into
 * one QIcon so the platform can pick the nearest size.
 */
#include "ui/panel_artwork.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace vantrel {

QPixmap DrawAppIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  PaintAppIcon(p, size);
  return pixmap;
}

void PaintAppIcon(QPainter& p, qreal s) {
  p.setRenderHint(QPainter::Antialiasing, true);
  // The gradient runs from the bottom (0, s) to the top, so stop 0.0 colours the bottom edge.
  QLinearGradient back(0, s, 0, 0);
  back.setColorAt(0.0, QColor(0x59, 0x61, 0x6E));
  back.setColorAt(1.0, QColor(0x58, 0x70, 0xA1));
  // The outline width is s/32 but never under 1: it is 1 at size 16 and 4 at size 128.
  p.setPen(QPen(QColor(30, 32, 40), qMax(1.0, s / 32)));
  p.setBrush(back);
  // The shape is inset by half a unit so the stroke is not clipped at the pixmap edge.
  p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.18, s * 0.18);

  // The signal wave.
  QPainterPath wave;
  const qreal mid = s * 0.42;
  for (int i = 0; i <= 48; ++i) {
    const qreal x = s * 0.14 + (s * 0.72) * i / 48.0;
    // The wave makes two full periods (4π as i runs 0..48) with amplitude 0.18·s, tapered toward
    // the ends: the factor is 1 at i=24 and 0.2 at i=0 or i=48.
    const qreal y = mid - qSin(i / 48.0 * 4 * M_PI) * s * 0.18 * (1.0 - qAbs(i - 24) / 30.0);
    if (i == 0) {
      wave.moveTo(x, y);
    } else {
      wave.lineTo(x, y);
    }
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 204, 0), qMax(1.5, s / 14), Qt::SolidLine, Qt::RoundCap));
  p.drawPath(wave);

  // The level bar.
  const QRectF bar(s * 0.14, s * 0.72, s * 0.72, s * 0.1);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(50, 50, 50));
  p.drawRect(bar);
  QLinearGradient level(bar.left(), 0, bar.right(), 0);
  level.setColorAt(0.0, QColor(51, 176, 255));
  level.setColorAt(1.0, QColor(255, 204, 0));
  p.setBrush(level);
  // The filled part covers 70% of the bar's width.
  p.drawRect(QRectF(bar.left(), bar.top(), bar.width() * 0.7, bar.height()));
}

QIcon MakeAppIcon() {
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(DrawAppIcon(size));
  return icon;
}

}  // namespace vantrel
