// The main window with the real session of method 1: the status line reads
// "Server is ready", the "Port" setting and the stream address take the port
// the internal server really listens on, and that port is what is saved.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <QTest>
#include <algorithm>
#include <string>

#include "app/encoder_controller.hpp"
#include "app/queued_link.hpp"
#include "app/session_factory.hpp"
#include "core/unique_fd.hpp"
#include "settings/memory_settings_store.hpp"
#include "ui/encoder_dialog.hpp"
#include "ui/server_url_display.hpp"
#include "ui/status_display.hpp"
#include "ui_test_app.hpp"

namespace vantrel {
namespace {

class QuietDialog : public CEncoderDialog {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

// OPTIONS on 127.0.0.1:port; the status line of the answer, or empty.
std::string OptionsStatus(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return {};
  const std::string request = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
  ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL);
  pollfd p{fd.get(), POLLIN, 0};
  if (::poll(&p, 1, 3000) != 1) return {};
  char buffer[512];
  const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
  const std::string text = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
  return text.substr(0, text.find('\r'));
}

int UnusedPort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

TEST(RtspServerWindowTest, ServerIsReadyOnThePortItReallyUses) {
  test::EnsureApp();
  MemorySettingsStore store;
  QueuedMainWindowLink link;
  QuietDialog window;
  EncoderController controller(window, &store, MakeSessionFactory(), link);
  link.SetController(&controller);
  window.SetController(&controller);
  controller.LoadAtStartup("");
  controller.Settings().streamMethod = 1;
  controller.Settings().url = u"rtsp://studio.example";
  const int setting = UnusedPort();
  controller.Settings().port = setting;
  controller.Settings().captureDevice = "tone";
  window.show();
  controller.FinishStartup();
  controller.UpdateServerTexts();

  controller.Encode();
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return window.StatusDisplay()->Text() == QStringLiteral("Server is ready"); }, 10000))
      << window.StatusDisplay()->Text().toStdString();
  // 554 when the process may have it, else the setting; either way the
  // setting now names the port in use and the address shows it.
  const int port = controller.Settings().port;
  EXPECT_TRUE(port == 554 || port == setting) << port;
  EXPECT_EQ(OptionsStatus(port), "RTSP/1.0 200 OK");
  const std::string address = window.ServerUrlDisplay()->Text().toStdString();
  // The URL players open: this computer (not the push method's remote
  // server) with the port in use.
  const std::string tail = port == 554 ? "/stream.sdp" : ":" + std::to_string(port) + "/stream.sdp";
  EXPECT_EQ(address.rfind("rtsp://", 0), 0u) << address;
  EXPECT_EQ(address.find("studio.example"), std::string::npos) << address;
  EXPECT_EQ(address.substr(address.size() - std::min(address.size(), tail.size())), tail) << address;

  controller.Stop();
  // The window turns idle when the session reports its end.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !controller.IsEncoding(); }, 10000));
  EXPECT_EQ(window.StatusDisplay()->Text().toStdString(), "Disconnected");
  EXPECT_EQ(OptionsStatus(port), "") << "the server is gone with the session";
  EXPECT_TRUE(window.messages.empty());
  window.Shutdown();
  link.SetController(nullptr);
  EXPECT_EQ(std::get<int>(store.values.at({"Encoder Settings", "Port"})), port) << "the port in use is saved";
}

}  // namespace
}  // namespace vantrel
