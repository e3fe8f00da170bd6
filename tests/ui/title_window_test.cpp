// The window on a real X server (Xvfb) streaming to a private icecast2 with
// the file title source: the title written to the file is published and
// scrolls in the status line. The pictures are kept under
// $VANTREL_BUILD_DIR/artifacts/.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <iostream>
#include <thread>

#include "integration/peers.hpp"
#include "pipeline/capture_devices.hpp"
#include "settings/live_settings.hpp"
#include "settings/settings_file.hpp"
#include "ui/main_display.hpp"
#include "ui_test_app.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
namespace it = vantrel::testing;
namespace fs = std::filesystem;

// The status line: the bounding box of its background colour.
QRect StatusLine(const QImage& image) {
  // Each matching pixel grows the box through QRect's union; if the colour never occurs the box
  // stays empty, and the width check below catches that.
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y) == kStatusLineColour) box |= QRect(x, y, 1, 1);
  return box;
}

// Pixels in `area` close to the running (title) colour.
int TitleInk(const QImage& image, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // The title colour is judged only by blue: above 150 and at least 80 more than red; green is
      // not looked at.
      if (c.blue() > 150 && c.blue() > c.red() + 80) ++count;
    }
  }
  return count;
}

TEST(TitleWindow, AFileTitleScrollsInTheStatusLine) {
  test::EnsureApp();
  // Xvfb gives the program its own X display, and ffmpeg grabs that display, so the test stops at
  // once if either program is missing.
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  ASSERT_FALSE(xvfb.isEmpty()) << "Xvfb is not installed";
  ASSERT_FALSE(ffmpeg.isEmpty()) << "ffmpeg is not installed";

  it::TempDir dir;
  const int port = it::FreePortPair();
  ASSERT_NE(port, 0);
  it::Icecast ice(dir.path() / "ice", port);
  ASSERT_TRUE(ice.Start()) << ice.ErrorLog();

  // Settings that stream the test tone at once, with the file source on.
  const auto devices = ListCaptureDevices();
  // audioPortNo is an index into ListCaptureDevices; if kToneDeviceName is not in the list, the
  // first device is used.
  int tone = 0;
  for (std::size_t i = 0; i < devices.size(); ++i)
    if (devices[i].name == kToneDeviceName) tone = static_cast<int>(i);
  const fs::path titleFile = dir.path() / "nowplaying.txt";
  LiveSettings s;
  s.audioPortNo = tone;
  s.streamMethod = 5;
  s.url = u"http://127.0.0.1";
  s.port = port;
  s.password = u"hack&me";
  s.filename = u"window.aac";
  s.title = "First Title";
  s.enabled = 1;
  s.metadataType = 0;
  s.fileLocation = std::u16string(titleFile.u16string());
  // With connect set, the program starts streaming on launch. It reads its title from
  // fileLocation, and the mount must first show "First Title" from these settings.
  s.connect = 1;
  const fs::path settingsFile = dir.path() / "window.vtlses";
  // WriteSettingsFile answers 0 on success; the program is given this file with -FILE.
  ASSERT_EQ(WriteSettingsFile(settingsFile.string(), s), 0);

  QProcess server;
  // With -displayfd 1, Xvfb picks a free display number and writes it to its standard output
  // followed by a newline; the loop below reads until that newline arrives.
  server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("640x400x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  ASSERT_TRUE(server.waitForStarted(10000));
  QByteArray number;
  ASSERT_TRUE(it::WaitFor(10s, [&] {
    server.waitForReadyRead(100);
    number += server.readAllStandardOutput();
    return number.contains('\n');
  }));
  const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

  const auto isolated = it::IsolatedEnv(dir.path() / "home");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const auto& [k, v] : isolated) env.insert(QString::fromStdString(k), QString::fromStdString(v));
  // The isolated environment gives the program its own home directory under the temporary
  // directory, while xcb and DISPLAY make it draw on the private Xvfb server.
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("DISPLAY"), display);
  QProcess program;
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The program's standard output is discarded, and its errors go to the test's own error output.
  program.setStandardOutputFile(QProcess::nullDevice());
  program.start(QString::fromStdString(it::ProgramPath().string()),
                {QStringLiteral("-FILE"), QString::fromStdString(settingsFile.string())});
  ASSERT_TRUE(program.waitForStarted(10000));

  // Polls the icecast status JSON for the test mount until `text` appears or `limit` runs out.
  auto mountHas = [&](const std::string& text, std::chrono::milliseconds limit) {
    return it::WaitFor(
        limit, [&] { return it::HttpGet(port, "/status-json.xsl?mount=/window.aac").find(text) != std::string::npos; });
  };
  bool connected = mountHas("\"title\":\"First Title\"", 20s);
  bool published = false;
  if (connected) {
    // The line is written with a CRLF ending, but the mount must show the title without it.
    it::WriteFileText(titleFile, "Window Artist - Window Song\r\n");
    published = mountHas("\"title\":\"Window Artist - Window Song\"", 25s);
  }

  const QString artifacts = QString::fromStdString((it::ProgramPath().parent_path() / "artifacts").string());
  QDir().mkpath(artifacts);
  auto grab = [&](const QString& name) {
    const QString png = artifacts + QStringLiteral("/") + name;
    QFile::remove(png);
    // One frame of the whole 640x400 screen is grabbed; any old picture is removed first so a
    // failed grab gives a null image, not a stale one.
    QProcess p;
    p.start(ffmpeg, {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                     QStringLiteral("x11grab"), QStringLiteral("-video_size"), QStringLiteral("640x400"),
                     QStringLiteral("-i"), display, QStringLiteral("-frames:v"), QStringLiteral("1"), png});
    p.waitForFinished(10000);
    // The grab is converted to RGB32 so that every pixel comparison below works on a single
    // format.
    return QImage(png).convertToFormat(QImage::Format_RGB32);
  };
  // The title enters from the right edge: grab once it is well inside.
  std::this_thread::sleep_for(5000ms);
  const QImage first = grab(QStringLiteral("title_scrolling.png"));
  std::this_thread::sleep_for(400ms);
  // Taken 400 ms after the first grab, so a scrolling title has moved between the two pictures.
  const QImage second = grab(QStringLiteral("title_scrolling_later.png"));

  ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
  // Both processes are stopped before any assertion, so a failed ASSERT cannot leave them running.
  program.waitForFinished(10000);
  ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
  server.waitForFinished(10000);

  ASSERT_TRUE(connected) << "the window never streamed\n" << ice.StatusJson();
  ASSERT_TRUE(published) << "the file title never reached the mount";
  // The title file is expected to be gone once the program has read it.
  EXPECT_FALSE(std::filesystem::exists(titleFile));
  ASSERT_FALSE(first.isNull());
  ASSERT_FALSE(second.isNull());
  const QRect line = StatusLine(first);
  // If the status line colour is missing or occupies only a sliver of the screen, the window was
  // not visible, so the ink checks would mean nothing.
  ASSERT_GT(line.width(), 100) << "no status line on the screen";
  // The title is drawn in the running colour, and it moves between the two
  // pictures.
  EXPECT_GT(TitleInk(first, line), 20);
  EXPECT_GT(TitleInk(second, line), 20);
  // Identical crops would mean the title had not moved between the two grabs.
  EXPECT_NE(first.copy(line), second.copy(line));
  std::cout << "screenshot: " << artifacts.toStdString() << "/title_scrolling.png\n";
}

}  // namespace
}  // namespace vantrel
