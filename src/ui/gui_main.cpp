/*
 * Starts the desktop front end and runs it until the window closes. It claims an instance slot or
 * hands off to a running copy. It then builds the settings store, metadata platform, main window
 * and encoder controller, wires them to one another and to the instance channel, signals and a
 * one-second clock, and runs the event loop. The controller is built before anything can reach it,
 * and the player callback, the link and the window get it only afterwards. On the way out the
 * window shuts down, the clock stops and the link lets go of the controller before the locals are
 * destroyed.
 */
#include "ui/gui_main.hpp"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <optional>

#include "app/encoder_controller.hpp"
#include "app/instance_channel.hpp"
#include "app/instance_slots.hpp"
#include "app/qsettings_store.hpp"
#include "app/qt_metadata_platform.hpp"
#include "app/queued_link.hpp"
#include "app/session_factory.hpp"
#include "app/termination_signals.hpp"
#include "ui/bitmap_button.hpp"
#include "ui/encoder_dialog.hpp"
#include "ui/panel_artwork.hpp"

namespace vantrel {

void ConnectInstanceChannel(InstanceChannel& channel, CEncoderDialog& window) {
  // The window is the context object of both connections, so Qt drops them when the window is
  // destroyed, and a message from another copy cannot reach a window that is gone.
  QObject::connect(&channel, &InstanceChannel::handOver, &window,
                   [&window](const QString& path) { window.OnHandOver(path); });
  QObject::connect(&channel, &InstanceChannel::raise, &window, [&window] { window.BringToFront(); });
}

int RunGui(int argc, char** argv, const std::string& filePath, const CommandLine* onAir) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Vantrel-PC SE"));
  QApplication::setOrganizationName(QStringLiteral("Halvern"));
  // Ties the window to its menu entry (the Wayland app id, the dock's icon).
  QGuiApplication::setDesktopFileName(QStringLiteral("vantrel-pc"));
  QApplication::setWindowIcon(MakeAppIcon());

  // Four copies at most; a fifth only passes its file on (or raises the
  // first copy) and ends without a window.
  const std::string runtimeDir = InstanceSlot::RuntimeDir();
  // Stays empty when there is no runtime directory; later steps check it before listening and
  // before naming a directory for the metadata platform.
  std::optional<InstanceSlot> slot;
  if (runtimeDir.empty()) {
    std::fprintf(stderr, "vantrel-pc: no private runtime directory; running without the four-copy limit\n");
  } else {
    slot = InstanceSlot::Acquire(runtimeDir);
    if (!slot) {
      // Acquire failed, so every slot is taken; whether or not the hand-over gets an answer, this
      // copy exits with 0 and never opens a window.
      if (!InstanceChannel::HandOverToFirstCopy(runtimeDir, filePath)) {
        std::fprintf(stderr, "vantrel-pc: four copies are running and none answered\n");
      }
      return 0;
    }
  }

  InstanceChannel channel;
  // A failed listen is only reported; the window still runs, but other copies cannot reach it.
  if (slot && !channel.Listen(slot->SocketPath())) {
    std::fprintf(stderr, "vantrel-pc: cannot listen on %s\n", slot->SocketPath().c_str());
  }

  QueuedMainWindowLink link;
  // Without a slot the platform gets an empty directory and index -1.
  QtMetadataPlatform metadataPlatform(slot ? slot->Dir() : std::string(), slot ? slot->Index() : -1);
  QSettingsStore store;
  CEncoderDialog window;
  // Players of the internal server are told to the controller on this thread.
  MainThreadCalls playerNotices;
  // The session factory is made before the controller exists, so its player callback reaches the
  // controller through this pointer; a notice arriving while it is still null is dropped.
  EncoderController* noticed = nullptr;
  EncoderController controller(window, &store,
                               MakeSessionFactory(playerNotices,
                                                  [&noticed](PlayerChange change, const std::string& peer) {
                                                    if (noticed != nullptr) noticed->OnPlayer(change, peer);
                                                  }),
                               link);
  noticed = &controller;
  link.SetController(&controller);
  window.SetController(&controller);
  controller.SetMetadataPlatform(&metadataPlatform);

  ConnectInstanceChannel(channel, window);
  QObject::connect(
      &channel, &InstanceChannel::broadcastReceived, &window,
      [&controller](quint32 id, const QByteArray& title) { controller.OnLocalBroadcast(id, title.toStdString()); });

  // SIGINT/SIGTERM: close the window so the shutdown sequence runs.
  TerminationSignals terminationSignals;
  QObject::connect(&terminationSignals, &TerminationSignals::received, &window, [&window] { window.close(); });

  QTimer clock;
  clock.setInterval(1000);
  // Using the window as context stops the ticks reaching the controller once the window is
  // destroyed.
  QObject::connect(&clock, &QTimer::timeout, &window, [&controller] { controller.OnClockTick(); });
  clock.start();

  controller.LoadAtStartup(filePath);
  // The on-air options are read from the store after the startup load; values given on the command
  // line are then laid over them.
  OnAirOptions onAirOptions = OnAirOptions::FromStore(store);
  if (onAir != nullptr) onAirOptions.Override(*onAir);
  controller.SetOnAirOptions(onAirOptions);
  window.show();
  window.activateWindow();
  window.EncodeButton()->setFocus();
  // FinishStartup runs only after the window is shown and the Encode button has the focus.
  controller.FinishStartup();

  const int rc = QApplication::exec();
  window.Shutdown();  // nothing more when the window was closed
  clock.stop();
  // The controller is destroyed when RunGui returns, so the link is cleared first.
  link.SetController(nullptr);
  return rc;
}

}  // namespace vantrel
