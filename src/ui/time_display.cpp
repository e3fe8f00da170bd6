#include "ui/time_display.hpp"

#include <QPainter>

namespace vantrel {

CTimeDisplay::CTimeDisplay(QWidget* parent) : CMainDisplay(kPanelColour, parent) {
  // The named face is rarely installed on Linux; a condensed face keeps the
  // text within the field.
  SetPointFont(QStringLiteral("Haettenschweiler"), 175, QFont::Bold,
               {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow")});
}

void CTimeDisplay::SetText(const QString& text) {
  text_ = text;
  SetTextColour(kRunningTextColour);
}

void CTimeDisplay::DrawContent(QPainter& painter) { DrawTextAt(painter, 0, 0, text_); }

}  // namespace vantrel
