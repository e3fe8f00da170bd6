#pragma once

#include <QString>

#include "ui/main_display.hpp"

namespace vantrel {

// The stream address field. Main thread only.
class CServerURLDisplay : public CMainDisplay {
  Q_OBJECT

 public:
  explicit CServerURLDisplay(QWidget* parent = nullptr);

  void SetText(const QString& text);
  const QString& Text() const { return text_; }

 protected:
  void DrawContent(QPainter& painter) override;

 private:
  QString text_ = QStringLiteral("server://");
};

}  // namespace vantrel
