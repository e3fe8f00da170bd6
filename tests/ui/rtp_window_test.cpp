// The main window with the real session of the multicast method: the status
// line reads "Connected" and the stream address display shows the address the
// session reports. The sender here sends to a loopback address instead of a
// random group, so nothing leaves the machine.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <memory>

#include "app/encoder_controller.hpp"
#include "app/queued_link.hpp"
#include "app/rtp_stream_session.hpp"
#include "rtp_out/multicast_sender.hpp"
#include "settings/memory_settings_store.hpp"
#include "ui/encoder_dialog.hpp"
#include "ui/server_url_display.hpp"
#include "ui/status_display.hpp"
#include "ui_test_app.hpp"

namespace vantrel {
namespace {

// Collects each message the window would show in a box, so the test runs without a modal box and
// can check at the end that none was raised.
class QuietDialog : public CEncoderDialog {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

// Overrides only the destination of Open: it sends to the loopback host INADDR_LOOPBACK + 77 while
// keeping the port and TTL that the settings pass in.
class LoopbackSender : public MulticastSender {
 public:
  using MulticastSender::MulticastSender;
  int Open(int port, int ttl) override {
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK + 77);  // 127.0.0.78
    return OpenTo(port, ttl, loopback);
  }
};

// A real RTP session with two hooks replaced: the multicast output is a LoopbackSender tied to the
// session's stop event, and the SDP file goes to the path given here, inside the test's temporary
// directory.
class LoopbackSession : public RtpStreamSession {
 public:
  LoopbackSession(Key key, MainWindowLink& link, std::filesystem::path sdp)
      : RtpStreamSession(key, link), sdp_(std::move(sdp)) {}

 protected:
  std::unique_ptr<MulticastSender> CreateMulticastOutput() override {
    return std::make_unique<LoopbackSender>(StopEvent());
  }
  std::filesystem::path MulticastSdpFile() override { return sdp_; }

 private:
  std::filesystem::path sdp_;
};

// The SessionHandle the controller drives; each call forwards unchanged to the owned
// LoopbackSession.
class Handle : public SessionHandle {
 public:
  Handle(MainWindowLink& link, const std::filesystem::path& sdp) : session_(MakeSession<LoopbackSession>(link, sdp)) {}
  int Start(const StreamParams& params) override { return session_->Start(params); }
  int SetTitle(const std::string& title) override { return session_->SetTitle(title); }
  void Stop() override { session_->Stop(); }

 private:
  std::unique_ptr<LoopbackSession> session_;
};

TEST(RtpWindowTest, MulticastShowsConnectedAndTheStreamAddress) {
  test::EnsureApp();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::filesystem::path sdp = std::filesystem::path(dir.path().toStdString()) / "multicast.sdp";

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
  // Method 2 is the multicast method, sending to port 6000 with TTL 1; the "tone" device gives
  // sound without any audio hardware.
  controller.Settings().streamMethod = 2;
  controller.Settings().port = 6000;
  controller.Settings().ttl = 1;
  controller.Settings().captureDevice = "tone";
  window.show();
  controller.FinishStartup();
  controller.UpdateServerTexts();
  // Until a session reports an address, the display shows this placeholder.
  EXPECT_EQ(window.ServerUrlDisplay()->Text().toStdString(), "random multicast address");

  controller.Encode();
  // The status arrives through the queued link, so qWaitFor runs the event loop for up to 10
  // seconds instead of reading the text at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.StatusDisplay()->Text() == QStringLiteral("Connected"); }, 10000))
      << window.StatusDisplay()->Text().toStdString();
  // The address is the one the session reports, so it shows LoopbackSender's host with the port
  // from the settings.
  EXPECT_EQ(window.ServerUrlDisplay()->Text().toStdString(), "Multicast Address: 127.0.0.78:6000");
  EXPECT_TRUE(std::filesystem::exists(sdp));

  // After Stop, the display goes back to the placeholder and the SDP file written during the
  // session has been removed.
  controller.Stop();
  EXPECT_EQ(window.ServerUrlDisplay()->Text().toStdString(), "random multicast address");
  EXPECT_EQ(window.StatusDisplay()->Text().toStdString(), "Disconnected");
  EXPECT_FALSE(std::filesystem::exists(sdp));
  EXPECT_TRUE(window.messages.empty());
  window.Shutdown();
  // The controller is destroyed before the link at the end of the test, so the link is detached
  // from it first.
  link.SetController(nullptr);
}

}  // namespace
}  // namespace vantrel
