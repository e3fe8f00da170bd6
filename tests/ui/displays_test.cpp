/*
 * Drives the front-panel display widgets and checks both their texts and their pixels. Each test
 * makes sure the application exists, sizes a widget and feeds it values through its setters. It
 * then compares the text getters, grabs the widget into an image and looks for ink or a given text
 * colour inside rectangles of that image. The pixel checks depend on the size set before each
 * grab.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "ui/audio_mode_display.hpp"
#include "ui/server_display.hpp"
#include "ui/server_url_display.hpp"
#include "ui/static_text.hpp"
#include "ui/time_display.hpp"
#include "ui_test_app.hpp"

namespace vantrel {
namespace {

using test::CountInk;
using test::Grab;
using test::Near;

// Whether some pixel of `image` inside `area` has the text colour (the glyph
// cores are drawn in it unblended).
bool HasColour(const QImage& image, const QRect& area, QColor colour) {
  // Clipping to the image keeps pixelColor inside its bounds when a caller passes a rectangle
  // larger than the grab.
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y) {
    for (int x = r.left(); x <= r.right(); ++x) {
      // The 6 passed to Near allows a small difference from the exact text colour.
      if (Near(image.pixelColor(x, y), colour, 6)) return true;
    }
  }
  return false;
}

TEST(FrontDisplaysTest, AudioModeTextsAndTheirPlaces) {
  test::EnsureApp();
  CAudioModeDisplay display;
  display.resize(200, 24);
  QImage image = Grab(display);
  // Before any SetMode the display draws in the idle colour only; the live colour appears once a
  // mode is set.
  EXPECT_TRUE(HasColour(image, image.rect(), kIdleTextColour));
  EXPECT_FALSE(HasColour(image, image.rect(), kLiveTextColour));

  struct Case {
    int bitrate, codec;
    bool voice;
    std::uint32_t rate;
    int mode;
    const char *kbps, *codecText, *khz, *modeText;
  };
  const Case cases[] = {
      {32000, 1, true, 44100, 1, "kbps: 32", "aacPlus (v)", "kHz: 44.1", "MONO"},
      {128000, 2, false, 48000, 2, "kbps: 128", "AAC", "kHz: 48.0", "STEREO"},
      {48000, 1, false, 22050, 4, "kbps: 48", "aacPlus", "kHz: 22.1", "STEREO V2"},
      {64000, 1, false, 32000, 3, "kbps: 64", "aacPlus", "kHz: 32.0", "STEREO V2"},  // mode 3 keeps the last text
  };
  // The cases run in order on one widget. The fourth relies on the third having just set STEREO
  // V2, because mode 3 leaves the channel text as it was. A rate of 22050 shows as 22.1, rounded
  // to one decimal.
  for (const Case& c : cases) {
    display.SetMode(c.bitrate, c.codec, c.voice, c.rate, c.mode);
    EXPECT_EQ(display.BitrateText().toStdString(), c.kbps);
    EXPECT_EQ(display.CodecText().toStdString(), c.codecText);
    EXPECT_EQ(display.SampleRateText().toStdString(), c.khz);
    EXPECT_EQ(display.ChannelText().toStdString(), c.modeText);
  }
  display.SetMode(32000, 1, true, 44100, 1);
  image = Grab(display);
  EXPECT_TRUE(HasColour(image, image.rect(), kLiveTextColour));
  // Two columns: bitrate and mode from x = 0, rate and codec from x = 100.
  const QColor bg = kPanelColour;
  const QFontMetrics fm(display.DisplayFont());
  // The empty band is measured from the font itself: it starts 8 px after the advance of MONO and
  // ends at x = 100, and only rows 12 to 23 are checked.
  const int firstWidth = fm.horizontalAdvance(QStringLiteral("MONO"));
  EXPECT_GT(CountInk(image, QRect(0, 0, firstWidth, 24), bg), 0);
  EXPECT_EQ(CountInk(image, QRect(firstWidth + 8, 12, 100 - firstWidth - 8, 12), bg),
            0);  // between "MONO" and the codec
  EXPECT_GT(CountInk(image, QRect(100, 0, 100, 24), bg), 0);
  EXPECT_EQ(CountInk(image, QRect(0, 0, 200, 2), bg), 0);  // first line starts at y = 2
}

TEST(FrontDisplaysTest, ServerTextsByMethod) {
  test::EnsureApp();
  CServerDisplay display;
  display.resize(90, 24);
  struct Case {
    int method;
    bool latm;
    const char *transport, *server;
  };
  const Case cases[] = {
      {2, true, "RTP [MPEG4]", "Multicast"},    {0, false, "RTP [MPEG4]", "Unicast"},
      {1, true, "RTP [LATM]", "Local Unicast"}, {3, true, "HTTP", "SHOUTcast"},
      {4, false, "HTTP", "SHOUTcast"},          {5, false, "HTTP", "Icecast2"},
      {6, false, "HTTP", "Ultravox 3"},         {9, true, "HTTP", "Ultravox 3"},  // unknown: texts unchanged
  };
  // The latm flag changes the transport only for method 1 here, and method 2 shows MPEG4 even with
  // latm true. Method 9 follows method 6 and expects the Ultravox 3 texts again, which shows an
  // unknown method leaves both texts as they were.
  for (const Case& c : cases) {
    display.SetServer(c.method, c.latm);
    EXPECT_EQ(display.TransportText().toStdString(), c.transport) << c.method;
    EXPECT_EQ(display.ServerText().toStdString(), c.server) << c.method;
  }
  display.SetServer(2, true);
  const QImage image = Grab(display);
  EXPECT_TRUE(HasColour(image, image.rect(), kLiveTextColour));
  // Ink in both halves shows the two texts are drawn on two separate lines.
  EXPECT_GT(CountInk(image, QRect(0, 0, 90, 12), kPanelColour), 0);
  EXPECT_GT(CountInk(image, QRect(0, 12, 90, 12), kPanelColour), 0);
}

TEST(FrontDisplaysTest, TimeAddressAndLabelColours) {
  test::EnsureApp();
  CTimeDisplay time;
  time.resize(150, 24);
  // The time display starts idle with a zero count, and SetText switches it to the running colour.
  EXPECT_EQ(time.Text(), QStringLiteral("0, 00:00:00"));
  EXPECT_EQ(time.TextColour(), kIdleTextColour);
  time.SetText(QStringLiteral("1, 02:03:04"));
  EXPECT_EQ(time.TextColour(), kRunningTextColour);
  EXPECT_TRUE(HasColour(Grab(time), time.rect(), kRunningTextColour));
  EXPECT_TRUE(time.DisplayFont().bold());

  CServerURLDisplay url;
  url.resize(300, 14);
  EXPECT_EQ(url.Text(), QStringLiteral("server://"));
  url.SetText(QStringLiteral("rtsp://host/live"));
  EXPECT_TRUE(HasColour(Grab(url), url.rect(), kLiveTextColour));

  CStaticText label;
  label.resize(12, 14);
  // The label draws nothing until it is given text, so no pixel differs from the panel colour.
  EXPECT_EQ(CountInk(Grab(label), label.rect(), kPanelColour), 0);  // empty at first
  label.SetText(QStringLiteral("L"));
  EXPECT_EQ(label.TextColour(), kLabelTextColour);
  EXPECT_TRUE(HasColour(Grab(label), label.rect(), kLabelTextColour));
}

}  // namespace
}  // namespace vantrel
