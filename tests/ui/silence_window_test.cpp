// The dead-air alarm in the window: the real multicast session (sending to
// loopback) on a tone that the test can switch quiet. The status line and
// the tray tip say "Silence on input" while it is quiet and go back to the
// running text when the tone returns. The picture is kept under
// $VANTREL_BUILD_DIR/artifacts/silence_on_input.png.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/encoder_controller.hpp"
#include "app/queued_link.hpp"
#include "app/rtp_stream_session.hpp"
#include "pipeline/tone_capture.hpp"
#include "rtp_out/multicast_sender.hpp"
#include "settings/memory_settings_store.hpp"
#include "ui/encoder_dialog.hpp"
#include "ui/status_display.hpp"
#include "ui_test_app.hpp"

namespace vantrel {
namespace {

// Written by the test and read by the capture whenever it fills a buffer, hence atomic.
std::atomic<bool> quiet{false};

// The test tone, or zeros while `quiet` is set.
class SwitchableTone : public ToneCapture {
 protected:
  // The tone is generated first so that its own state and the returned result advance as usual;
  // only the samples are zeroed while quiet, so the session still gets buffers at the normal rate.
  Generated GenerateBuffer(std::uint8_t* data, int bytes, bool resync) override {
    const Generated g = ToneCapture::GenerateBuffer(data, bytes, resync);
    if (quiet) std::memset(data, 0, static_cast<std::size_t>(bytes));
    return g;
  }
};

class LoopbackSender : public MulticastSender {
 public:
  using MulticastSender::MulticastSender;
  int Open(int port, int ttl) override {
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK + 77);
    return OpenTo(port, ttl, loopback);
  }
};

// On top of the loopback output and SDP path, CreateCapture is replaced, so the input is always
// the switchable tone whatever capture device the settings name.
class Session : public RtpStreamSession {
 public:
  Session(Key key, MainWindowLink& link, std::filesystem::path sdp)
      : RtpStreamSession(key, link), sdp_(std::move(sdp)) {}

 protected:
  std::unique_ptr<MulticastSender> CreateMulticastOutput() override {
    return std::make_unique<LoopbackSender>(StopEvent());
  }
  std::filesystem::path MulticastSdpFile() override { return sdp_; }
  std::unique_ptr<CaptureDevice> CreateCapture() override { return std::make_unique<SwitchableTone>(); }

 private:
  std::filesystem::path sdp_;
};

class Handle : public SessionHandle {
 public:
  Handle(MainWindowLink& link, const std::filesystem::path& sdp) : session_(MakeSession<Session>(link, sdp)) {}
  int Start(const StreamParams& params) override { return session_->Start(params); }
  int SetTitle(const std::string& title) override { return session_->SetTitle(title); }
  void Stop() override { session_->Stop(); }

 private:
  std::unique_ptr<Session> session_;
};

class QuietDialog : public CEncoderDialog {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

TEST(SilenceWindowTest, StatusLineAndTrayTipSaySilenceOnInputUntilTheSoundReturns) {
  test::EnsureApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::filesystem::path sdp = std::filesystem::path(dir.path().toStdString()) / "multicast.sdp";
  // The flag is a global, so it is reset in case an earlier test in the same process left it set.
  quiet = false;

  MemorySettingsStore store;
  QueuedMainWindowLink link;
  QuietDialog window;
  EncoderController controller(
      window, &store,
      [&](const StreamParams&, MainWindowLink& l) -> std::unique_ptr<SessionHandle> {
        return std::make_unique<Handle>(l, sdp);
      },
      link);
  link.SetController(&controller);
  window.SetController(&controller);
  controller.LoadAtStartup("");
  controller.Settings().streamMethod = 2;
  controller.Settings().port = 6002;
  controller.Settings().ttl = 1;
  controller.Settings().streamName = u"Studio One";
  OnAirOptions onAir;
  // A one-second silence limit lets the alarm show well within the 5-second waits below, while two
  // seconds of steady tone are enough to prove that a running tone raises no alarm.
  onAir.silenceSeconds = 1;
  controller.SetOnAirOptions(onAir);
  window.show();
  controller.FinishStartup();

  controller.Encode();
  ASSERT_TRUE(QTest::qWaitFor([&] { return window.StatusDisplay()->Text() == QStringLiteral("Connected"); }, 10000))
      << window.StatusDisplay()->Text().toStdString();
  // Two seconds of tone: no alarm.
  QTest::qWait(2000);
  EXPECT_EQ(window.StatusDisplay()->Text().toStdString(), "Connected");
  // Kept so the test can check that the tip returns to exactly this text once the sound is back.
  const QString runningTip = window.TrayTip();
  EXPECT_EQ(runningTip.toStdString(), "Vantrel-PC SE\nStudio One");

  quiet = true;
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return window.StatusDisplay()->Text() == QStringLiteral("Silence on input"); }, 5000))
      << window.StatusDisplay()->Text().toStdString();
  // The alarm is added to the tip as a third line, after the program name and the stream name.
  EXPECT_EQ(window.TrayTip().toStdString(), "Vantrel-PC SE\nStudio One\nSilence on input");
  EXPECT_TRUE(controller.InputSilent());

  // Pictures go under $VANTREL_BUILD_DIR when it is set, else one directory above the test build
  // directory compiled into the test; mkpath creates the directory if it is missing.
  const char* buildDir = std::getenv("VANTREL_BUILD_DIR");
  const QString root =
      buildDir != nullptr ? QString::fromLocal8Bit(buildDir) : QString::fromLatin1(QT_TESTCASE_BUILDDIR) + "/..";
  const QString artifacts = QDir::cleanPath(root + "/artifacts");
  ASSERT_TRUE(QDir().mkpath(artifacts));
  // grab renders the window widget itself, so the picture needs no screen capture.
  EXPECT_TRUE(window.grab().save(artifacts + "/silence_on_input.png"));

  quiet = false;
  // Once the tone returns, the status line must leave the alarm on its own and go back to
  // "Connected" within 5 seconds.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.StatusDisplay()->Text() == QStringLiteral("Connected"); }, 5000))
      << window.StatusDisplay()->Text().toStdString();
  EXPECT_EQ(window.TrayTip(), runningTip);
  EXPECT_FALSE(controller.InputSilent());

  controller.Stop();
  EXPECT_TRUE(window.messages.empty());
  window.Shutdown();
  link.SetController(nullptr);
}

}  // namespace
}  // namespace vantrel
