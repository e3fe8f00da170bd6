#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>

namespace vantrel::test {

// One QApplication for the whole test program, made by whichever test needs
// it first.
inline void EnsureApp() {
  static int argc = 1;
  static char name[] = "test_ui";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);  // lives for the whole run
}

inline QImage Grab(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

inline bool Near(QColor a, QColor b, int tolerance = 3) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// Pixels in `area` that differ from `background`: where text was drawn.
inline int CountInk(const QImage& image, const QRect& area, QColor background) {
  int count = 0;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      if (!Near(image.pixelColor(x, y), background, 8)) ++count;
    }
  }
  return count;
}

// Left-most column holding ink, or -1.
inline int FirstInkColumn(const QImage& image, QColor background) {
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      if (!Near(image.pixelColor(x, y), background, 8)) return x;
    }
  }
  return -1;
}

}  // namespace vantrel::test
