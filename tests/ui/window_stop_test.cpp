// The main window with a real HTTP session that hangs in a connect nobody
// answers: pressing Stop returns at once, the event loop keeps turning (a
// timer keeps firing) and the window ends in "Disconnected" with Encode
// enabled once the session reports its end.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/encoder_controller.hpp"
#include "app/queued_link.hpp"
#include "app/session_factory.hpp"
#include "core/unique_fd.hpp"
#include "settings/memory_settings_store.hpp"
#include "ui/bitmap_button.hpp"
#include "ui/encoder_dialog.hpp"
#include "ui/status_display.hpp"
#include "ui_test_app.hpp"

namespace vantrel {
namespace {

// Collects messages instead of showing them, so no dialog can block the test and the end of the
// test can check that none was raised.
class QuietDialog : public CEncoderDialog {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::vector<std::string> messages;
};

// Pumps Qt events in slices of at most 10 ms until `done` holds, returning true; returns false
// once `limit` has passed, and returns true without pumping if `done` already holds.
bool SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

TEST(WindowStopTest, StopDuringAConnectWithoutAnswerKeepsTheWindowResponsive) {
  test::EnsureApp();
  // A listener whose accept queue is full: a further connect gets no answer.
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Zeroed, so the port is zero and bind lets the kernel pick a free one.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // A backlog of zero keeps the accept queue as short as possible, so the three fillers below can
  // fill it.
  ASSERT_EQ(::listen(listener.get(), 0), 0);
  // Reads back the port the kernel chose, which the session settings use later.
  socklen_t len = sizeof sa;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&sa), &len);
  std::vector<UniqueFd> fillers;
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, so these connects return at once instead of waiting for the full queue.
    fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ::connect(fillers.back().get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }

  MemorySettingsStore store;
  QueuedMainWindowLink link;
  QuietDialog window;
  EncoderController controller(window, &store, MakeSessionFactory(), link);
  link.SetController(&controller);
  window.SetController(&controller);
  controller.LoadAtStartup("");
  controller.Settings().streamMethod = static_cast<int>(StreamMethod::kIcecast2);
  controller.Settings().url = u"http://127.0.0.1";
  controller.Settings().port = ntohs(sa.sin_port);
  window.show();
  controller.FinishStartup();
  controller.Settings().captureDevice = "tone";

  // The timer counts ticks only while the Qt event loop is running, so its count shows whether the
  // window stays responsive.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(5);

  window.EncodeButton()->click();
  ASSERT_TRUE(SpinUntil([&] { return window.StatusDisplay()->Text() == "Connecting to remote server..."; },
                        std::chrono::seconds(10)));
  // Counting starts once the status reads Connecting, so the twenty ticks (about 100 ms at 5 ms
  // each) fall inside the hung connect.
  const int before = ticks;
  ASSERT_TRUE(SpinUntil([&] { return ticks >= before + 20; }, std::chrono::seconds(10)))
      << "the timer stopped firing while the session waits for an answer";

  window.StopButton()->click();
  // Checked right after the click with no events pumped, so it shows that Stop did not wait for
  // the session to end.
  EXPECT_TRUE(controller.IsStopping());  // Stop returned before the session ended
  EXPECT_NE(window.StatusDisplay()->Text(), "Disconnected");
  ASSERT_TRUE(SpinUntil([&] { return !controller.IsEncoding(); }, std::chrono::seconds(10)));
  EXPECT_EQ(window.StatusDisplay()->Text(), "Disconnected");
  EXPECT_TRUE(window.EncodeButton()->isEnabled());
  EXPECT_TRUE(window.SettingsButton()->isEnabled());
  EXPECT_FALSE(window.StopButton()->isEnabled());
  EXPECT_TRUE(window.messages.empty());

  window.Shutdown();
  // The link is declared before the controller and outlives it, so its pointer is cleared here.
  link.SetController(nullptr);
}

}  // namespace
}  // namespace vantrel
