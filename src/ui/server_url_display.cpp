/*
 * Shows the stream address as one line of text on a panel field; setting new text switches it to
 * the live colour.
 */
#include "ui/server_url_display.hpp"

#include <QPainter>

namespace vantrel {

CServerURLDisplay::CServerURLDisplay(QWidget* parent) : CMainDisplay(kPanelColour, parent) {
  SetPointFont(QStringLiteral("Verdana"), 70);
}

void CServerURLDisplay::SetText(const QString& text) {
  text_ = text;
  SetTextColour(kLiveTextColour);
}

void CServerURLDisplay::DrawContent(QPainter& painter) { DrawTextAt(painter, 0, 0, text_); }

}  // namespace vantrel
