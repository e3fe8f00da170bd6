#pragma once

#include <QAbstractButton>

namespace vantrel {

// One of the three front-panel buttons, drawn by us in four looks (normal,
// pressed, focused, disabled). It takes no default-button role, so Enter
// reaches the main window's own key handling. Main thread only.
class CBitmapButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Kind { Encode, Stop, Settings };

  CBitmapButton(Kind kind, QWidget* parent = nullptr);

  Kind ButtonKind() const { return kind_; }
  // Enabled and not held down: the state in which Enter may run it.
  bool OnlyFocusState() const { return isEnabled() && !isDown(); }

  QSize sizeHint() const override { return {64, 32}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Kind kind_;
};

}  // namespace vantrel
