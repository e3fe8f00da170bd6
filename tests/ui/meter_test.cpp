#include "ui/meter.hpp"

#include <gtest/gtest.h>

#include "ui_test_app.hpp"

namespace vantrel {
namespace {

using test::Grab;
using test::Near;

const QColor kTrough(70, 70, 70);
const QColor kRed(255, 0, 0);

int BarLength(const QImage& image) {
  // The bar runs from the left edge; count its columns along the middle row.
  const int y = image.height() / 2;
  int x = 0;
  while (x < image.width() && !Near(image.pixelColor(x, y), kTrough, 0) && !Near(image.pixelColor(x, y), kRed, 0)) ++x;
  return x;
}

std::vector<int> RedColumns(const QImage& image) {
  std::vector<int> columns;
  for (int x = 0; x < image.width(); ++x) {
    bool red = true;
    for (int y = 0; y < image.height(); ++y) red = red && Near(image.pixelColor(x, y), kRed, 0);
    if (red) columns.push_back(x);
  }
  return columns;
}

TEST(CMeterTest, BarLengthFollowsTheLevelOverThirtyDb) {
  test::EnsureApp();
  CMeter meter;
  meter.resize(200, 6);
  struct Case {
    int level;
    int bar;
  };
  for (const Case c : {Case{-15, 99}, Case{0, 199}, Case{-30, 0}, Case{-100, 0}, Case{-3, 179}}) {
    meter.SetLevels(c.level, -30);
    const QImage image = Grab(meter);
    EXPECT_EQ(BarLength(image), c.bar) << "level " << c.level;
    // Nothing but trough after the bar, and no marker at -30 dB.
    for (int x = c.bar; x < 200; ++x) ASSERT_TRUE(Near(image.pixelColor(x, 3), kTrough, 0)) << c.level << " x " << x;
    EXPECT_TRUE(RedColumns(image).empty());
  }
  meter.SetLevels(-100, -120);
  EXPECT_EQ(meter.Level(), -30);  // raised to the floor
  EXPECT_EQ(meter.Peak(), -30);
}

TEST(CMeterTest, GradientSpansTheFullWidthSoAShortBarIsGrey) {
  test::EnsureApp();
  CMeter meter;
  meter.resize(200, 6);
  meter.SetLevels(-27, -30);  // 19 pixels
  QImage image = Grab(meter);
  EXPECT_TRUE(Near(image.pixelColor(0, 2), QColor(90, 90, 90), 2));
  const QColor end = image.pixelColor(18, 2);
  EXPECT_LT(end.red(), 120);  // still near the grey end, not amber

  meter.SetLevels(0, -30);
  image = Grab(meter);
  const QColor right = image.pixelColor(198, 2);
  EXPECT_GT(right.red(), 240);
  EXPECT_GT(right.green(), 190);
  EXPECT_LT(right.blue(), 20);
}

TEST(CMeterTest, PeakLineSitsAtTheMarkerPosition) {
  test::EnsureApp();
  CMeter meter;
  meter.resize(200, 6);
  struct Case {
    int peak;
    std::vector<int> columns;
  };
  // x = peak * w / 30 + w - 1, two pixels wide ending at x.
  for (const Case& c : {Case{-15, {98, 99}}, Case{-6, {158, 159}}, Case{0, {198, 199}}, Case{-30, {}}, Case{-99, {}}}) {
    meter.SetLevels(-100, c.peak);
    EXPECT_EQ(RedColumns(Grab(meter)), c.columns) << "peak " << c.peak;
  }
  // The line is drawn over the bar.
  meter.SetLevels(-10, -20);
  const QImage image = Grab(meter);
  EXPECT_EQ(RedColumns(image), (std::vector<int>{65, 66}));
  EXPECT_EQ(CMeter::BarWidth(-10, 200), 133);
  EXPECT_FALSE(Near(image.pixelColor(100, 3), kTrough, 0));  // bar under x = 100
}

}  // namespace
}  // namespace vantrel
