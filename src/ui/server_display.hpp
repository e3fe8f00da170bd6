#pragma once

#include <QString>

#include "ui/main_display.hpp"

namespace vantrel {

// The server field: transport above, server type below. Main thread only.
class CServerDisplay : public CMainDisplay {
  Q_OBJECT

 public:
  explicit CServerDisplay(QWidget* parent = nullptr);

  // The stream method and whether "RTSP Type" asks for LATM.
  void SetServer(int method, bool latm);

  const QString& TransportText() const { return transport_; }
  const QString& ServerText() const { return server_; }

 protected:
  void DrawContent(QPainter& painter) override;

 private:
  QString transport_ = QStringLiteral("TRANSPORT");
  QString server_ = QStringLiteral("SERVER");
};

}  // namespace vantrel
