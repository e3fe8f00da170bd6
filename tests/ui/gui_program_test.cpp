// The real program: copies, hand-over between them, and the window on a real
// X server. Every process started here is stopped here.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/instance_slots.hpp"
#include "app/qsettings_store.hpp"
#include "settings/live_settings.hpp"
#include "settings/settings_file.hpp"
#include "ui/main_display.hpp"
#include "ui_test_app.hpp"

namespace vantrel {
namespace {

// The build directory: $VANTREL_BUILD_DIR, else the parent of this test
// program's own directory (build/tests/test_ui).
QString BuildDir() {
  const char* build = std::getenv("VANTREL_BUILD_DIR");
  if (build != nullptr && *build != '\0') return QString::fromLocal8Bit(build);
  return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).absolutePath();
}

QString ProgramPath() { return BuildDir() + QStringLiteral("/vantrel-pc"); }

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > timeoutMs) return false;
    QTest::qWait(50);
  }
  return true;
}

class GuiProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureApp();
    ASSERT_TRUE(root_.isValid());
    ASSERT_TRUE(QFile::exists(ProgramPath())) << "build the vantrel-pc target first";
    runtime_ = root_.filePath("rt");
    ASSERT_TRUE(QDir().mkpath(runtime_));
    QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    slotDir_ = (runtime_ + QStringLiteral("/vantrel-pc")).toStdString();
  }

  void TearDown() override {
    for (auto& p : copies_) Stop(*p, SIGKILL);
  }

  QString ConfigDir(int n) const { return root_.filePath(QStringLiteral("config%1").arg(n)); }
  QString StoreFile(int n) const { return ConfigDir(n) + QStringLiteral("/Halvern/vantrel-pc.conf"); }

  QProcessEnvironment Env(int n, const QString& platform = QStringLiteral("offscreen")) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), ConfigDir(n));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    return env;
  }

  std::unique_ptr<QProcess> Start(int n, const QStringList& args = {}) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(Env(n));
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(ProgramPath(), args);
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
  }

  // Starts a copy that will take `slot`, and waits until it listens there.
  void StartCopy(int n, int slot) {
    copies_.push_back(Start(n));
    const std::string socket = InstanceSlot::SocketPath(slotDir_, slot);
    ASSERT_TRUE(WaitFor([&] {
      return InstanceSlot::IsHeld(slotDir_, slot) && QFile::exists(QString::fromStdString(socket));
    })) << "copy "
        << n << " never took slot " << slot;
  }

  static void Stop(QProcess& p, int signo) {
    if (p.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(p.processId()), signo);
    p.waitForFinished(10000);
  }

  // Runs a copy that must end by itself; returns its exit code.
  int RunToEnd(int n, const QStringList& args) {
    auto p = Start(n, args);
    if (!p->waitForFinished(15000)) {
      Stop(*p, SIGKILL);
      return -1000;
    }
    return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1001;
  }

  QTemporaryDir root_;
  QString runtime_;
  std::string slotDir_;
  std::vector<std::unique_ptr<QProcess>> copies_;
};

TEST_F(GuiProgramTest, FourCopiesRunAFifthHandsOverItsFileOrRaisesTheFirst) {
  for (int n = 0; n < kMaxInstances; ++n) StartCopy(n, n);
  for (auto& p : copies_) EXPECT_EQ(p->state(), QProcess::Running);

  // A settings file for the fifth copy to hand over.
  LiveSettings handed;
  handed.streamName = u"Handed Over";
  const std::string file = root_.filePath("x.vtlses").toStdString();
  ASSERT_EQ(WriteSettingsFile(file, handed), 0);

  EXPECT_EQ(RunToEnd(4, {QStringLiteral("-FILE"), QString::fromStdString(file)}), 0);
  EXPECT_FALSE(QFile::exists(StoreFile(4)));  // it never had a window to close
  // Without a file the fifth asks the first copy to come to the front.
  EXPECT_EQ(RunToEnd(5, {}), 0);
  EXPECT_FALSE(QFile::exists(StoreFile(5)));
  // One-shot commands take no slot.
  EXPECT_EQ(RunToEnd(6, {QStringLiteral("--dump-settings")}), 0);

  // The first copy loaded the handed-over file: it saves it at exit.
  QTest::qWait(300);  // let it read the hand-over before it is asked to close
  Stop(*copies_[0], SIGTERM);
  EXPECT_EQ(copies_[0]->exitStatus(), QProcess::NormalExit);
  ASSERT_TRUE(QFile::exists(StoreFile(0)));
  QSettingsStore store0(StoreFile(0).toStdString());
  EXPECT_TRUE(store0.ReadText("Encoder Settings", "Stream Name", u"") == u"Handed Over");
  // The others kept their own settings.
  Stop(*copies_[1], SIGTERM);
  QSettingsStore store1(StoreFile(1).toStdString());
  EXPECT_TRUE(store1.ReadText("Encoder Settings", "Stream Name", u"") != u"Handed Over");
}

TEST_F(GuiProgramTest, ACopyThatCrashedFreesItsSlot) {
  for (int n = 0; n < kMaxInstances; ++n) StartCopy(n, n);
  Stop(*copies_[2], SIGKILL);
  ASSERT_TRUE(WaitFor([&] { return !InstanceSlot::IsHeld(slotDir_, 2); }));
  // Its socket file is left behind; the next copy takes the slot and listens
  // there again.
  StartCopy(7, 2);
  EXPECT_EQ(copies_.back()->state(), QProcess::Running);
  const std::string socket = InstanceSlot::SocketPath(slotDir_, 2);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(socket)));
}

// The window on a real X server (Xvfb), captured with ffmpeg's x11grab. The
// picture is kept under $VANTREL_BUILD_DIR/artifacts/.
TEST_F(GuiProgramTest, WindowOnARealXServer) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
  ASSERT_FALSE(xvfb.isEmpty()) << "Xvfb is not installed";
  ASSERT_FALSE(ffmpeg.isEmpty()) << "ffmpeg is not installed";

  QProcess server;
  server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("640x400x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  ASSERT_TRUE(server.waitForStarted(10000));
  QByteArray number;
  ASSERT_TRUE(WaitFor([&] {
    number += server.readAllStandardOutput();
    return number.contains('\n');
  }));
  const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

  QProcess program;
  QProcessEnvironment env = Env(0, QStringLiteral("xcb"));
  env.insert(QStringLiteral("DISPLAY"), display);
  program.setProcessEnvironment(env);
  program.setStandardOutputFile(QProcess::nullDevice());
  program.start(ProgramPath(), {});
  ASSERT_TRUE(program.waitForStarted(10000));

  const QString artifacts = BuildDir() + QStringLiteral("/artifacts");
  QDir().mkpath(artifacts);
  const QString png = artifacts + QStringLiteral("/main_window.png");

  // Grab until the dark panel shows (the window needs a moment to map and
  // paint).
  auto panelPixels = [](const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); y += 2) {
      for (int x = 0; x < image.width(); x += 2) {
        if (image.pixelColor(x, y) == kPanelColour) ++count;
      }
    }
    return count;
  };
  QImage shot;
  const bool painted = WaitFor(
      [&] {
        QFile::remove(png);
        QProcess grab;
        grab.start(ffmpeg,
                   {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                    QStringLiteral("x11grab"), QStringLiteral("-video_size"), QStringLiteral("640x400"),
                    QStringLiteral("-i"), display, QStringLiteral("-frames:v"), QStringLiteral("1"), png});
        if (!grab.waitForFinished(10000)) return false;
        shot = QImage(png);
        return !shot.isNull() && panelPixels(shot) > 2000;
      },
      20000);

  Stop(program, SIGTERM);
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  Stop(server, SIGTERM);

  ASSERT_TRUE(painted) << "no front panel on the screen; last picture: " << png.toStdString();
  // The gradient background shows just left of the panel's top-left corner.
  QPoint corner(-1, -1);
  for (int y = 0; y < shot.height() && corner.y() < 0; ++y) {
    for (int x = 0; x + 40 < shot.width(); ++x) {
      bool run = true;
      for (int i = 0; i < 40 && run; ++i) run = shot.pixelColor(x + i, y) == kPanelColour;
      if (run) {
        corner = QPoint(x, y);
        break;
      }
    }
  }
  ASSERT_GE(corner.x(), 4);
  const QColor c = shot.pixelColor(corner.x() - 4, corner.y() + 4);
  EXPECT_LE(std::abs(c.red() - 0x58), 3) << c.name().toStdString();
  EXPECT_GE(c.green(), 0x61 - 3) << c.name().toStdString();
  EXPECT_LE(c.green(), 0x70 + 3) << c.name().toStdString();
  EXPECT_GE(c.blue(), 0x6E - 3) << c.name().toStdString();
  EXPECT_LE(c.blue(), 0xA1 + 3) << c.name().toStdString();
  std::cout << "screenshot: " << png.toStdString() << "\n";
}

}  // namespace
}  // namespace vantrel
