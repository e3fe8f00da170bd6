#include "ui/server_display.hpp"

#include <QPainter>

#include "app/display_texts.hpp"

namespace vantrel {

CServerDisplay::CServerDisplay(QWidget* parent) : CMainDisplay(kPanelColour, parent) {
  SetPointFont(QStringLiteral("Verdana"), 80);
}

void CServerDisplay::SetServer(int method, bool latm) {
  if (method >= 0 && method <= 6) {
    transport_ = QString::fromStdString(ProtocolText(method, latm));
    server_ = QString::fromStdString(ServerTypeText(method));
  }
  SetTextColour(kLiveTextColour);
}

void CServerDisplay::DrawContent(QPainter& painter) {
  DrawTextAt(painter, 0, 0, transport_);
  DrawTextAt(painter, 0, 12, server_);
}

}  // namespace vantrel
