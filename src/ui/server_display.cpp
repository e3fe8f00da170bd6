/*
 * Draws the stream's transport and server type as two text lines on a panel field and updates them
 * from the stream method.
 */
#include "ui/server_display.hpp"

#include <QPainter>

#include "app/display_texts.hpp"

namespace vantrel {

CServerDisplay::CServerDisplay(QWidget* parent) : CMainDisplay(kPanelColour, parent) {
  SetPointFont(QStringLiteral("Verdana"), 80);
}

void CServerDisplay::SetServer(int method, bool latm) {
  // A number that is no method changes nothing but the colour.
  if (const std::string server = ServerTypeText(method); !server.empty()) {
    transport_ = QString::fromStdString(ProtocolText(method, latm));
    server_ = QString::fromStdString(server);
  }
  SetTextColour(kLiveTextColour);
}

void CServerDisplay::DrawContent(QPainter& painter) {
  DrawTextAt(painter, 0, 0, transport_);
  // The second line is drawn 12 units below the first.
  DrawTextAt(painter, 0, 12, server_);
}

}  // namespace vantrel
