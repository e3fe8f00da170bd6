/*
 * Draws a fixed label on a panel field in the label colour; changing the text only requests a
 * repaint.
 */
#include "ui/static_text.hpp"

#include <QPainter>

namespace vantrel {

CStaticText::CStaticText(QWidget* parent) : CMainDisplay(kPanelColour, parent) {
  SetPointFont(QStringLiteral("Verdana"), 80);
  SetTextColour(kLabelTextColour);
}

void CStaticText::SetText(const QString& text) {
  text_ = text;
  update();
}

void CStaticText::DrawContent(QPainter& painter) {
  // Transparent background mode, so the text is drawn without its own fill over the field.
  painter.setBackgroundMode(Qt::TransparentMode);
  DrawTextAt(painter, 0, 0, text_);
}

}  // namespace vantrel
