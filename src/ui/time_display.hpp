#pragma once

#include <QString>

#include "ui/main_display.hpp"

namespace vantrel {

// The elapsed streaming time in a large condensed face. Main thread only.
class CTimeDisplay : public CMainDisplay {
  Q_OBJECT

 public:
  explicit CTimeDisplay(QWidget* parent = nullptr);

  // Shows `text` in the running colour.
  void SetText(const QString& text);
  const QString& Text() const { return text_; }

 protected:
  void DrawContent(QPainter& painter) override;

 private:
  QString text_ = QStringLiteral("0, 00:00:00");
};

}  // namespace vantrel
