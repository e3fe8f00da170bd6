#include "ui/gui_main.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <optional>

#include "app/encoder_controller.hpp"
#include "app/instance_channel.hpp"
#include "app/instance_slots.hpp"
#include "app/qsettings_store.hpp"
#include "app/qt_metadata_platform.hpp"
#include "app/queued_link.hpp"
#include "app/session_factory.hpp"
#include "core/unique_fd.hpp"
#include "ui/bitmap_button.hpp"
#include "ui/encoder_dialog.hpp"
#include "ui/panel_artwork.hpp"

namespace vantrel {

namespace {

// Write end of the pipe that turns SIGINT/SIGTERM into an event-loop event.
int gSignalFd = -1;

void OnTerminationSignal(int /*signo*/) {
  const char byte = 1;
  if (gSignalFd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(gSignalFd, &byte, 1);
  }
}

}  // namespace

void ConnectInstanceChannel(InstanceChannel& channel, CEncoderDialog& window) {
  QObject::connect(&channel, &InstanceChannel::handOver, &window,
                   [&window](const QString& path) { window.OnHandOver(path); });
  QObject::connect(&channel, &InstanceChannel::raise, &window, [&window] { window.BringToFront(); });
}

int RunGui(int argc, char** argv, const std::string& filePath) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vantrel-PC SE"));
  QApplication::setOrganizationName(QStringLiteral("Halvern"));
  // Ties the window to its menu entry (the Wayland app id, the dock's icon).
  QGuiApplication::setDesktopFileName(QStringLiteral("vantrel-pc"));
  QApplication::setWindowIcon(MakeAppIcon());

  // Four copies at most; a fifth only passes its file on (or raises the
  // first copy) and ends without a window.
  const std::string runtimeDir = InstanceSlot::RuntimeDir();
  std::optional<InstanceSlot> slot;
  if (runtimeDir.empty()) {
    std::fprintf(stderr, "vantrel-pc: no private runtime directory; running without the four-copy limit\n");
  } else {
    slot = InstanceSlot::Acquire(runtimeDir);
    if (!slot) {
      if (!InstanceChannel::HandOverToFirstCopy(runtimeDir, filePath)) {
        std::fprintf(stderr, "vantrel-pc: four copies are running and none answered\n");
      }
      return 0;
    }
  }

  InstanceChannel channel;
  if (slot && !channel.Listen(slot->SocketPath())) {
    std::fprintf(stderr, "vantrel-pc: cannot listen on %s\n", slot->SocketPath().c_str());
  }

  QueuedMainWindowLink link;
  QtMetadataPlatform metadataPlatform(slot ? slot->Dir() : std::string(), slot ? slot->Index() : -1);
  QSettingsStore store;
  CEncoderDialog window;
  EncoderController controller(window, &store, MakeSessionFactory(), link);
  link.SetController(&controller);
  window.SetController(&controller);
  controller.SetMetadataPlatform(&metadataPlatform);

  ConnectInstanceChannel(channel, window);
  QObject::connect(
      &channel, &InstanceChannel::broadcastReceived, &window,
      [&controller](quint32 id, const QByteArray& title) { controller.OnLocalBroadcast(id, title.toStdString()); });

  // SIGINT/SIGTERM: close the window so the shutdown sequence runs.
  int pair[2] = {-1, -1};
  UniqueFd signalRead;
  UniqueFd signalWrite;
  std::optional<QSocketNotifier> signalNotifier;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) == 0) {
    signalRead.reset(pair[0]);
    signalWrite.reset(pair[1]);
    gSignalFd = signalWrite.get();
    signalNotifier.emplace(signalRead.get(), QSocketNotifier::Read);
    QObject::connect(&*signalNotifier, &QSocketNotifier::activated, &window, [&window, &signalRead] {
      char buffer[16];
      while (::read(signalRead.get(), buffer, sizeof buffer) > 0) {
      }
      window.close();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
  }

  QTimer clock;
  clock.setInterval(1000);
  QObject::connect(&clock, &QTimer::timeout, &window, [&controller] { controller.OnClockTick(); });
  clock.start();

  controller.LoadAtStartup(filePath);
  window.show();
  window.activateWindow();
  window.EncodeButton()->setFocus();
  controller.FinishStartup();

  const int rc = QApplication::exec();
  window.Shutdown();  // nothing more when the window was closed
  clock.stop();
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  gSignalFd = -1;
  link.SetController(nullptr);
  return rc;
}

}  // namespace vantrel
