/*
 * Paints the three front-panel buttons itself: a rounded face with a vertical gradient, a border
 * that thickens and turns blue with focus, and a glyph chosen by kind. The constructor sets text,
 * tooltip and accessible name from the kind, so the glyph is the only visible label. The pressed,
 * focused and disabled looks are all worked out at paint time from the button's current state.
 */
#include "ui/bitmap_button.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>

namespace vantrel {

namespace {

// Glyph colours per kind: Encode green, Stop red, Settings light grey.
QColor GlyphColour(CBitmapButton::Kind kind) {
  switch (kind) {
    case CBitmapButton::Kind::Encode:
      return {70, 210, 90};
    case CBitmapButton::Kind::Stop:
      return {235, 70, 60};
    // Settings breaks out to share the fallback light grey with any value outside the enum.
    case CBitmapButton::Kind::Settings:
      break;
  }
  return {205, 210, 220};
}

// Builds 16 arcs of pi/8 (22.5 degrees) each, alternating full radius r and 0.75 r, which gives 8
// teeth and 8 roots; each lineTo to the next start draws a radial flank. The odd-even fill turns
// the inner 0.32 r circle into a hole.
void DrawGear(QPainter& p, const QPointF& c, qreal r) {
  QPainterPath gear;
  const int teeth = 8;
  for (int i = 0; i < teeth * 2; ++i) {
    const qreal a0 = (i * M_PI) / teeth;
    const qreal a1 = ((i + 1) * M_PI) / teeth;
    const qreal rr = (i % 2 == 0) ? r : r * 0.75;
    const QPointF p0(c.x() + rr * qCos(a0), c.y() + rr * qSin(a0));
    const QPointF p1(c.x() + rr * qCos(a1), c.y() + rr * qSin(a1));
    if (i == 0) gear.moveTo(p0);
    gear.lineTo(p0);
    gear.lineTo(p1);
  }
  gear.closeSubpath();
  gear.addEllipse(c, r * 0.32, r * 0.32);
  gear.setFillRule(Qt::OddEvenFill);
  p.drawPath(gear);
}

}  // namespace

CBitmapButton::CBitmapButton(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
  setFocusPolicy(Qt::StrongFocus);
  switch (kind) {
    case Kind::Encode:
      setText(QStringLiteral("Encode"));
      break;
    case Kind::Stop:
      setText(QStringLiteral("Stop"));
      break;
    case Kind::Settings:
      setText(QStringLiteral("Settings"));
      break;
  }
  setToolTip(text());
  setAccessibleName(text());
}

void CBitmapButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  const bool down = isDown();
  const bool enabled = isEnabled();

  QLinearGradient face(r.topLeft(), r.bottomLeft());
  if (down) {
    face.setColorAt(0.0, QColor(38, 42, 50));
    face.setColorAt(1.0, QColor(62, 68, 80));
  } else {
    face.setColorAt(0.0, QColor(92, 100, 116));
    face.setColorAt(1.0, QColor(48, 52, 62));
  }
  p.setPen(QPen(hasFocus() ? QColor(51, 176, 255) : QColor(28, 30, 36), hasFocus() ? 2.0 : 1.0));
  p.setBrush(face);
  p.drawRoundedRect(r, 5, 5);

  QColor glyph = GlyphColour(kind_);
  if (!enabled) glyph = QColor(105, 108, 116);
  p.setPen(Qt::NoPen);
  p.setBrush(glyph);
  // Glyph scale: at the 64x32 size hint, r is 62x30, so s = 30 x 0.46 = 13.8 px.
  const qreal s = qMin(r.width(), r.height()) * 0.46;
  // Shifting the glyph one pixel while held down adds to the pressed look given by the darker
  // face.
  const QPointF c = r.center() + (down ? QPointF(1, 1) : QPointF(0, 0));
  switch (kind_) {
    case Kind::Encode: {
      const QPolygonF triangle{QPointF(c.x() - s * 0.45, c.y() - s * 0.55), QPointF(c.x() + s * 0.6, c.y()),
                               QPointF(c.x() - s * 0.45, c.y() + s * 0.55)};
      p.drawPolygon(triangle);
      break;
    }
    case Kind::Stop:
      p.drawRoundedRect(QRectF(c.x() - s * 0.45, c.y() - s * 0.45, s * 0.9, s * 0.9), 1.5, 1.5);
      break;
    case Kind::Settings:
      DrawGear(p, c, s * 0.6);
      break;
  }
}

}  // namespace vantrel
