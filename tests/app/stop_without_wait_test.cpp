// Stop from the window's point of view with real sessions: the Qt event loop
// keeps running while a session hangs in a connect or a host lookup, Stop
// returns at once, and the window ends in "Disconnected" when the session
// reports its end.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/encoder_controller.hpp"
#include "app/queued_link.hpp"
#include "app/session_factory.hpp"
#include "core/net_address.hpp"
#include "core/wait_any.hpp"
#include "core/unique_fd.hpp"
#include "pipeline/capture_devices.hpp"

namespace vantrel {
namespace {

void EnsureApp() {
  static int argc = 1;
  static char name[] = "test_app";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);  // lives for the whole run
}

class StatusPanel : public FrontPanel {
 public:
  void ShowStatusLine(const std::string& text, TextColour) override { statuses.push_back(text); }
  void SetScrolling(bool) override {}
  void ShowTime(const std::string&, TextColour) override {}
  void SetAudioMode(int, int, bool, int, int) override {}
  void SetServer(int, bool) override {}
  void SetStreamAddress(const std::string&) override {}
  void SetMeters(int, int, int, int) override {}
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void SetEncodingState(bool on) override { encoding = on; }
  void SetTrayTip(const std::string&) override {}
  void SetTitleField(const std::string&) override {}
  void RebuildOptionsSheet(bool) override {}
  void HideOptionsSheet() override {}

  bool Saw(const std::string& text) const {
    return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
  }
  std::string Last() const { return statuses.empty() ? "" : statuses.back(); }

  std::vector<std::string> statuses;
  std::vector<std::string> messages;
  bool encoding = false;
};

// A loopback listener whose accept queue is full, so a further connect gets
// no answer at all (its SYN is dropped) until the listener goes.
class SilentServer {
 public:
  SilentServer() {
    listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
    if (::listen(listener_.get(), 0) != 0) return;
    socklen_t len = sizeof sa;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    for (int i = 0; i < 3; ++i) {
      UniqueFd c(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      ::connect(c.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      fillers_.push_back(std::move(c));
    }
  }
  int port() const { return port_; }

 private:
  UniqueFd listener_;
  std::vector<UniqueFd> fillers_;
  int port_ = 0;
};

// A host lookup that takes as long as the test wants; shared with the lookup
// thread, which may outlive the session that started it.
struct SlowLookup {
  std::mutex lock;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> entered{0};
  std::atomic<int> returned{0};
};

class StopWithoutWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    controller = std::make_unique<EncoderController>(panel, nullptr, MakeSessionFactory(), link);
    link.SetController(controller.get());
    LiveSettings& s = controller->Settings();
    s.streamMethod = static_cast<int>(StreamMethod::kIcecast2);
    s.filename = u"live";
    s.captureDevice = kToneDeviceName;
    QObject::connect(&ticker, &QTimer::timeout, [this] { ++ticks; });
    ticker.start(5);
  }
  void TearDown() override {
    ticker.stop();
    controller->Shutdown();
    link.SetController(nullptr);
    controller.reset();
    SetHostLookupForTests({});
  }

  // Runs the event loop until done() or the limit; false on the limit.
  static bool SpinUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
  }

  // Encode, let the session hang (the event loop ticking meanwhile), Stop.
  void EncodeHangAndStop(const std::function<bool()>& hanging) {
    controller->Encode();
    ASSERT_TRUE(controller->IsEncoding());
    ASSERT_TRUE(
        SpinUntil([&] { return panel.Saw("Connecting to remote server...") && hanging(); }, std::chrono::seconds(10)));
    const int before = ticks;
    ASSERT_TRUE(SpinUntil([&] { return ticks >= before + 20; }, std::chrono::seconds(10)))
        << "the timer stopped firing while the session hangs";
    EXPECT_FALSE(panel.Saw("Retrying: HTTP over TCP connection failed."));

    controller->Stop();
    // Stop returned without waiting for the session: its end is still to
    // come through the event loop, and the buttons stay as they are until then.
    EXPECT_TRUE(controller->IsStopping());
    EXPECT_TRUE(panel.encoding);
    EXPECT_NE(panel.Last(), "Disconnected");
    controller->Encode();  // refused while the stop is under way
    EXPECT_TRUE(controller->IsStopping());

    ASSERT_TRUE(SpinUntil([&] { return !controller->IsEncoding(); }, std::chrono::seconds(10)))
        << "the session never reported its end";
    EXPECT_EQ(panel.Last(), "Disconnected");
    EXPECT_FALSE(panel.encoding);
    EXPECT_FALSE(controller->IsStopping());
    EXPECT_TRUE(panel.messages.empty());
  }

  struct AppFirst {
    AppFirst() { EnsureApp(); }
  } app;  // the link's notifier needs the application first
  StatusPanel panel;
  QueuedMainWindowLink link;
  std::unique_ptr<EncoderController> controller;
  QTimer ticker;
  int ticks = 0;
};

TEST_F(StopWithoutWaitTest, StopDuringAConnectThatGetsNoAnswer) {
  SilentServer server;
  ASSERT_NE(server.port(), 0);
  {
    // The listener really stays silent: a probe neither connects nor fails.
    NetAddress loopback;
    std::string error;
    ASSERT_TRUE(ResolveHost("127.0.0.1", static_cast<std::uint16_t>(server.port()), loopback, error)) << error;
    UniqueFd probe = CreateStreamSocket(loopback.family);
    ASSERT_EQ(StartConnect(probe.get(), loopback), 10035);
    WaitAny({WaitItem::ForSocket(probe.get(), POLLOUT)}, 200);
    EXPECT_EQ(PollConnectState(probe.get()), ConnectState::kPending);
  }
  controller->Settings().url = u"http://127.0.0.1";
  controller->Settings().port = server.port();
  // The connect hangs as long as the server stays silent; 300 ms of event
  // loop without a retry notice shows the session is inside it.
  const auto since = std::chrono::steady_clock::now();
  EncodeHangAndStop([&] { return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(300); });
}

TEST_F(StopWithoutWaitTest, StopDuringASlowHostLookupCutsItShort) {
  auto slow = std::make_shared<SlowLookup>();
  SetHostLookupForTests([slow](const std::string&, NetAddress&, std::string& reason) {
    ++slow->entered;
    std::unique_lock lock(slow->lock);
    // Far longer than any test; the test releases it.
    slow->cv.wait_for(lock, std::chrono::seconds(60), [&] { return slow->release; });
    reason = "given up";
    ++slow->returned;
    return false;
  });
  controller->Settings().url = u"http://slow.example.invalid";
  controller->Settings().port = 8000;
  EncodeHangAndStop([&] { return slow->entered.load() == 1; });
  // The window is idle while the lookup itself still runs.
  EXPECT_EQ(slow->returned.load(), 0);

  {
    std::lock_guard lock(slow->lock);
    slow->release = true;
  }
  slow->cv.notify_all();
  ASSERT_TRUE(SpinUntil([&] { return slow->returned.load() == 1; }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace vantrel
