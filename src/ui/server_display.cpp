#include "ui/server_display.hpp"

#include <QPainter>

namespace vantrel {

CServerDisplay::CServerDisplay(QWidget* parent) : CMainDisplay(kPanelColour, parent) {
  SetPointFont(QStringLiteral("Verdana"), 80);
}

void CServerDisplay::SetServer(int method, bool latm) {
  static const char* const kTypes[] = {"Unicast",   "Local Unicast", "Multicast", "SHOUTcast",
                                       "SHOUTcast", "Icecast2",      "Ultravox 3"};
  if (method >= 0 && method <= 2) {
    transport_ = latm ? QStringLiteral("RTP [LATM]") : QStringLiteral("RTP [MPEG4]");
    server_ = QString::fromLatin1(kTypes[method]);
  } else if (method >= 3 && method <= 6) {
    transport_ = QStringLiteral("HTTP");
    server_ = QString::fromLatin1(kTypes[method]);
  }
  SetTextColour(kLiveTextColour);
}

void CServerDisplay::DrawContent(QPainter& painter) {
  DrawTextAt(painter, 0, 0, transport_);
  DrawTextAt(painter, 0, 12, server_);
}

}  // namespace vantrel
