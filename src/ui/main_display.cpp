/*
 * Paints one front-panel field. The constructor marks the widget opaque and blind to the mouse.
 * SetPointFont and SetTextColour store their value and ask for a repaint. paintEvent fills a
 * cached pixmap with the background, lets DrawContent draw on it with the stored font and colour,
 * and copies the result to the screen. DrawContent is empty here and is filled in by subclasses,
 * which place their texts by the top of the line with DrawTextAt.
 */
#include "ui/main_display.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>

namespace vantrel {

CMainDisplay::CMainDisplay(const QColor& background, QWidget* parent) : QWidget(parent), background_(background) {
  // The paint covers every pixel, so Qt need not clear the area first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void CMainDisplay::SetPointFont(const QString& face, int tenthsOfPoint, int weight, const QStringList& fallbacks) {
  QFont font;
  QStringList families{face};
  // Qt takes the first installed family: the face, then the caller's fallbacks, then three generic
  // sans faces.
  families << fallbacks << QStringLiteral("DejaVu Sans") << QStringLiteral("Liberation Sans")
           << QStringLiteral("sans-serif");
  font.setFamilies(families);
  font.setStyleHint(QFont::SansSerif);
  // For example, 95 tenths gives 9.5 points.
  font.setPointSizeF(tenthsOfPoint / 10.0);
  font.setWeight(static_cast<QFont::Weight>(weight));
  font_ = font;
  update();
}

void CMainDisplay::SetTextColour(const QColor& colour) {
  textColour_ = colour;
  update();
}

void CMainDisplay::paintEvent(QPaintEvent* /*event*/) {
  // The picture is kept between paints and made anew only when the field's
  // size changes: a scrolling title repaints ten times a second.
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = size() * ratio;
  // The size is in device pixels, so a 200x20 field at ratio 1.5 needs a 300x30 pixmap; a change
  // of ratio alone, as on a screen with another scale, also rebuilds it.
  if (picture_.size() != pixels || picture_.devicePixelRatio() != ratio) {
    picture_ = QPixmap(pixels);
    picture_.setDevicePixelRatio(ratio);
  }
  picture_.fill(background_);
  {
    // The painter on the pixmap is scoped so it has finished before the pixmap is drawn to the
    // screen.
    QPainter painter(&picture_);
    painter.setFont(font_);
    painter.setPen(textColour_);
    DrawContent(painter);
  }
  QPainter screen(this);
  screen.drawPixmap(0, 0, picture_);
}

void CMainDisplay::DrawContent(QPainter& /*painter*/) {}

void CMainDisplay::DrawTextAt(QPainter& painter, int x, int y, const QString& text) const {
  if (text.isEmpty()) return;
  // drawText places the baseline, so the ascent is added: a top at y=4 with an ascent of 12 draws
  // at baseline 16.
  painter.drawText(QPoint(x, y + QFontMetrics(painter.font()).ascent()), text);
}

}  // namespace vantrel
