// The Audio page on a desktop with a sound server: its sources are offered
// by their descriptions, next to the two entries that follow its defaults.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <cstdlib>

#include "integration/sound_server.hpp"
#include "options_test_support.hpp"

namespace vantrel::testing {
namespace {

TEST(OptionsAudioPage, OffersTheSoundServerSourcesByTheirDescriptions) {
  TempDir dir;
  SoundServer server(dir.path() / "pw");
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(server.AddNullSink("studio", "Studio Mix"));
  const char* old = std::getenv("PULSE_SERVER");
  const std::string saved = old != nullptr ? old : "";
  setenv("PULSE_SERVER", ("unix:" + server.Socket().string()).c_str(), 1);

  EnsureApplication();
  LiveSettings settings;
  std::vector<int> notices;
  // No sources given: the sheet asks the machine, as the program's does.
  COptionsSheet sheet(
      settings, [&](int code) { notices.push_back(code); }, nullptr);
  sheet.Rebuild(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  auto* devices = sheet.findChild<QComboBox*>(QStringLiteral("deviceList"));
  ASSERT_NE(devices, nullptr);
  QStringList shown;
  for (int i = 0; i < devices->count(); ++i) shown << devices->itemText(i);
  for (const char* text :
       {"What this computer plays", "Default input", "Monitor of Studio Mix", "Test Tone (1 kHz, -18 dBFS)"}) {
    EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text << " not in " << shown.join(", ").toStdString();
  }
  // Picking one hands its name to the live settings at once.
  ChooseEntry(devices, QStringLiteral("Monitor of Studio Mix"));
  EXPECT_EQ(settings.captureDevice, "pulse:studio.monitor");
  EXPECT_EQ(settings.audioDeviceName, "pulse:studio.monitor");

  const char* buildDir = std::getenv("VANTREL_BUILD_DIR");
  const QString root =
      buildDir != nullptr ? QString::fromLocal8Bit(buildDir) : QString::fromLatin1(QT_TESTCASE_BUILDDIR) + "/..";
  const QString artifacts = QDir::cleanPath(root + "/artifacts");
  ASSERT_TRUE(QDir().mkpath(artifacts));
  devices->showPopup();
  QApplication::processEvents();
  EXPECT_TRUE(sheet.grab().save(artifacts + "/options_audio_sound_server.png"));
  // The open list is a window of its own.
  EXPECT_TRUE(devices->view()->window()->grab().save(artifacts + "/options_audio_sound_server_list.png"));
  devices->hidePopup();

  if (old != nullptr) {
    setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

}  // namespace
}  // namespace vantrel::testing
