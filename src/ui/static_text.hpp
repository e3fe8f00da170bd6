#pragma once

#include <QString>

#include "ui/main_display.hpp"

namespace vantrel {

// A label on the panel (the meters' "L" and "R"). Main thread only.
class CStaticText : public CMainDisplay {
  Q_OBJECT

 public:
  explicit CStaticText(QWidget* parent = nullptr);

  void SetText(const QString& text);
  const QString& Text() const { return text_; }

 protected:
  void DrawContent(QPainter& painter) override;

 private:
  QString text_;
};

}  // namespace vantrel
