#pragma once

#include <QWidget>

namespace vantrel {

// A horizontal level meter over 30 dB: a grey-to-amber gradient bar whose
// length follows the level, and a red line at the peak. Values below -30 dB
// are raised to -30; values above 0 dB are drawn as they come (a bar of full
// width is the most 16-bit input can give). Main thread only.
class CMeter : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kFloorDb = -30;

  explicit CMeter(QWidget* parent = nullptr);

  // Level and peak in whole dB relative to full scale.
  void SetLevels(int level, int peak);
  int Level() const { return level_; }
  int Peak() const { return peak_; }

  // Bar length and marker position for a width of w pixels.
  static int BarWidth(int level, int w) { return level * w / 30 + w - 1; }
  static int MarkerX(int peak, int w) { return peak * w / 30 + w - 1; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int level_ = kFloorDb;
  int peak_ = kFloorDb;
};

}  // namespace vantrel
