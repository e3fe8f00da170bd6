/*
 * Checks the status line widget by driving its scrolling step by step and reading the pixels it
 * paints. A title is shown upper-cased and starts one pixel past the right edge; each ScrollStep
 * moves it left by kScrollStep until it has left the widget completely, and then it wraps back to
 * the right edge. The widget's own timer moves it in the same whole steps. A status message shown
 * after scrolling stops is drawn from the left edge in the status text colour, below a background
 * band kTextTop pixels high.
 */
#include "ui/status_display.hpp"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QTest>

#include "ui_test_app.hpp"

namespace vantrel {
namespace {

using test::FirstInkColumn;
using test::Grab;

// Widget width in pixels; a scrolling title starts at kWidth + 1, that is 271.
constexpr int kWidth = 270;
const QString kTitle = QStringLiteral("Artist Name - A Rather Long Song Title X");

TEST(CStatusDisplayTest, TitleScrollsInFromTheRightUntilItHasLeft) {
  test::EnsureApp();
  ASSERT_EQ(kTitle.size(), 40);
  CStatusDisplay status;
  status.resize(kWidth, 22);
  status.ShowTitle(kTitle);
  status.SetScrolling(true);
  EXPECT_TRUE(status.IsScrolling());
  EXPECT_EQ(status.Text(), kTitle.toUpper());
  EXPECT_EQ(status.ScrollPosition(), kWidth + 1);
  // At position 271 nothing of the title lies inside the 270 pixels, so no column of the grab
  // shows ink.
  EXPECT_EQ(FirstInkColumn(Grab(status), kStatusLineColour), -1);

  const int advance = QFontMetrics(status.DisplayFont()).horizontalAdvance(status.Text());
  bool seen = false;
  int steps = 0;
  int last = status.ScrollPosition();
  for (; steps < 2000; ++steps) {
    status.ScrollStep();
    const int pos = status.ScrollPosition();
    // A position that rises is the wrap back to 271, which ends the loop; the 2000-step limit
    // catches a title that never wraps.
    if (pos > last) break;  // wrapped to the right edge
    EXPECT_EQ(pos, last - CStatusDisplay::kScrollStep);
    last = pos;
    // Grabbing is slow, so ink is checked only every tenth step, and only while the text start is
    // between 0 and kWidth - 20, where its first letter is on screen; the first ink must then fall
    // from one pixel before the position to three pixels after it.
    if (steps % 10 == 0) {
      const int ink = FirstInkColumn(Grab(status), kStatusLineColour);
      if (pos >= 0 && pos < kWidth - 20) {
        ASSERT_GE(ink, pos - 1) << "at " << pos;
        ASSERT_LE(ink, pos + 3) << "at " << pos;
        seen = true;
      }
    }
  }
  ASSERT_LT(steps, 2000) << "never wrapped";
  EXPECT_TRUE(seen);
  EXPECT_EQ(status.ScrollPosition(), kWidth + 1);
  // Just before the wrap the whole title had left on the left side.
  EXPECT_LE(last + advance, 0);
  // Going from 271 to -advance takes at least (270 + advance) / kScrollStep steps; for example,
  // with an advance of 330 and a step of 2, that is 300 steps.
  EXPECT_GE(steps, (kWidth + advance) / CStatusDisplay::kScrollStep);

  // A title published while scrolling restarts at the right edge at once.
  for (int i = 0; i < 30; ++i) status.ScrollStep();
  status.SetScrolling(false);
  status.ShowTitle(QStringLiteral("next song"));
  status.SetScrolling(true);
  EXPECT_EQ(status.ScrollPosition(), kWidth + 1);
  EXPECT_EQ(status.Text(), QStringLiteral("NEXT SONG"));
}

TEST(CStatusDisplayTest, TheTimerMovesTheTitle) {
  test::EnsureApp();
  CStatusDisplay status;
  status.resize(kWidth, 22);
  status.ShowTitle(kTitle);
  status.SetScrolling(true);
  status.SetScrolling(true);  // already scrolling: nothing restarts
  const int start = status.ScrollPosition();
  QElapsedTimer waited;
  waited.start();
  while (status.ScrollPosition() == start && waited.elapsed() < 5000) QTest::qWait(20);
  EXPECT_LT(status.ScrollPosition(), start);
  // The timer moves the title only in whole steps, so the distance travelled is a multiple of
  // kScrollStep.
  EXPECT_EQ((start - status.ScrollPosition()) % CStatusDisplay::kScrollStep, 0);
}

TEST(CStatusDisplayTest, StatusMessageStopsScrollingAndShowsFromTheLeft) {
  test::EnsureApp();
  CStatusDisplay status;
  status.resize(kWidth, 22);
  status.ShowTitle(kTitle);
  status.SetScrolling(true);
  for (int i = 0; i < 40; ++i) status.ScrollStep();

  // Scrolling is stopped before the status message is shown; the message then sits at position 0
  // and is drawn in the status text colour.
  status.SetScrolling(false);
  status.ShowStatus(QStringLiteral("Connecting to remote server..."));
  EXPECT_FALSE(status.IsScrolling());
  EXPECT_EQ(status.ScrollPosition(), 0);
  EXPECT_EQ(status.Text(), QStringLiteral("Connecting to remote server..."));
  EXPECT_EQ(status.TextColour(), kStatusTextColour);
  const QImage image = Grab(status);
  const int ink = FirstInkColumn(image, kStatusLineColour);
  EXPECT_GE(ink, 0);
  EXPECT_LE(ink, 3);
  // The text starts 5 pixels down.
  for (int y = 0; y < CStatusDisplay::kTextTop; ++y) {
    // Every pixel above kTextTop must be the background colour, within a tolerance of 8.
    for (int x = 0; x < kWidth; ++x) ASSERT_TRUE(test::Near(image.pixelColor(x, y), kStatusLineColour, 8));
  }
}

}  // namespace
}  // namespace vantrel
