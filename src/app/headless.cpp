#include "app/headless.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>

#include "app/display_texts.hpp"
#include "app/encoder_controller.hpp"
#include "app/headless_panel.hpp"
#include "app/input_list.hpp"
#include "app/instance_channel.hpp"
#include "app/instance_slots.hpp"
#include "app/main_thread_calls.hpp"
#include "app/qsettings_store.hpp"
#include "app/qt_metadata_platform.hpp"
#include "app/queued_link.hpp"
#include "app/service_notifier.hpp"
#include "app/session_factory.hpp"
#include "app/settings_commands.hpp"
#include "app/status_board.hpp"
#include "app/status_server.hpp"
#include "app/termination_signals.hpp"
#include "core/log.hpp"
#include "core/title_text.hpp"
#include "pipeline/capture_devices.hpp"
#include "settings/encoding_lists.hpp"
#include "settings/server_url.hpp"
#include "settings/settings_store.hpp"
#include "settings/text_convert.hpp"

namespace vantrel {

namespace {

bool StdoutIsStderr() {
  struct stat out {};
  struct stat err {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && ::fstat(STDERR_FILENO, &err) == 0 && out.st_dev == err.st_dev &&
         out.st_ino == err.st_ino;
}

// With no settings store yet, the embedded default: the test tone on the
// internal RTSP server, every other setting at its default.
bool UseDefaultServer(const CommandLine& line) {
  if (!line.defaultServer || !line.filePath.empty()) return false;
  std::error_code ec;
  return !std::filesystem::exists(QSettingsStore::DefaultPath(), ec);
}

}  // namespace

std::string DestinationLine(const LiveSettings& s, const std::string& address) {
  const StreamMethodInfo* info = FindStreamMethod(s.streamMethod);
  std::string line = "Destination: " + ServerTypeText(s.streamMethod) + " at " + address;
  if (info == nullptr) return line;
  if (info->randomGroup) {
    line += " (RTP to port " + std::to_string(s.port) + ", TTL " + std::to_string(s.ttl) +
            "; a new group each start, named once on the air)";
    return line;
  }
  const std::string connection =
      Utf16ToUtf8(HostForDisplay(s.serverHost)) + ":" + std::to_string(s.port + info->sourcePortOffset);
  if (address.find("//" + connection) == std::string::npos)
    line += std::string(info->family == MethodFamily::kHttp ? " (stream connection to " : " (RTSP connection to ") +
            connection + ")";
  return line;
}

int RunHeadless(int argc, char** argv, const CommandLine& line) {
  QCoreApplication app(argc, argv);
  QSettingsStore store;

  const bool defaultServer = UseDefaultServer(line);
  LiveSettings settings;
  std::string error;
  if (const int rc = LoadSettingsForCommand(line, defaultServer ? nullptr : &store, settings, error); rc != 0) {
    std::cerr << "vantrel-pc: " << error << "\n";
    if (rc == 2) std::cerr << UsageText();
    return rc;
  }
  if (defaultServer) {
    const bool methodGiven = std::any_of(line.overrides.begin(), line.overrides.end(),
                                         [](const auto& o) { return o.first == "Stream Method"; });
    if (!methodGiven) settings.streamMethod = ToInt(StreamMethod::kRtspServer);
    RecomputeDerived(settings);
    DeriveSelectionTexts(settings);
  }

  // A headless copy holds one of the four slots like a window does. It
  // listens on its socket too, so a later copy's hand-over reaches a copy
  // that answers (and refuses it, since it is always encoding).
  std::optional<InstanceSlot> slot = InstanceSlot::Acquire();
  if (!slot) {
    std::cerr << "vantrel-pc: " << kMaxInstances << " copies are already running\n";
    return 1;
  }
  InstanceChannel channel;
  channel.Listen(slot->SocketPath());

  // Scripts reading standard error get a message there as well; a terminal
  // or journal that shows both streams gets it once.
  HeadlessPanel panel(std::cout, StdoutIsStderr() ? nullptr : &std::cerr);
  QueuedMainWindowLink link;
  link.SetLevelsWanted(false);  // no meters here: levels stay on the session thread
  // Players of the internal server come and go on its worker threads; they
  // are told to the controller on this thread.
  MainThreadCalls playerNotices;
  StatusBoard board;  // what --status-listen serves
  EncoderController* noticed = nullptr;
  const PlayerNotice playerNotice = [&noticed](PlayerChange change, const std::string& peer) {
    if (noticed != nullptr) noticed->OnPlayer(change, peer);
  };
  QtMetadataPlatform metadataPlatform(slot->Dir(), slot->Index());
  EncoderController controller(panel, line.saveStore && !defaultServer ? &store : nullptr,
                               MakeSessionFactory(playerNotices, playerNotice), link);
  noticed = &controller;
  link.SetController(&controller);
  controller.SetMetadataPlatform(&metadataPlatform);
  controller.AdoptSettings(settings);
  // The store's (or --set's) values, with the command line's options over them for this run.
  OnAirOptions onAir = OnAirOptions::FromSettings(settings);
  onAir.Override(line);
  controller.SetOnAirOptions(onAir);
  std::unique_ptr<StatusServer> statusServer;
  if (!line.statusListen.empty()) {
    const std::optional<ListenAddress> where = ParseListenAddress(line.statusListen);
    if (!where) {
      std::cerr << "vantrel-pc: --status-listen needs [ADDRESS:]PORT, not \"" << line.statusListen << "\"\n";
      return 2;
    }
    statusServer = std::make_unique<StatusServer>(board);
    std::string why;
    if (!statusServer->Start(*where, &why)) {
      std::cerr << "vantrel-pc: " << why << "\n";
      return 1;
    }
    controller.SetStatusBoard(&board);
    link.SetLevelsWanted(true);  // the endpoint shows the input levels
    const std::string host = where->host.find(':') != std::string::npos ? "[" + where->host + "]" : where->host;
    panel.Line("Status: http://" + host + ":" + std::to_string(where->port) + "/status and /metrics");
  }
  QObject::connect(&channel, &InstanceChannel::broadcastReceived, &app,
                   [&](quint32 id, const QByteArray& title) { controller.OnLocalBroadcast(id, title.toStdString()); });
  QObject::connect(&channel, &InstanceChannel::handOver, &app,
                   [&](const QString& path) { controller.HandOver(path.toStdString()); });
  if (!line.input.empty()) {
    if (!CaptureInputExists(line.input)) {
      std::cerr << "vantrel-pc: " << UnknownInputText(line.input) << "\n";
      return 2;
    }
    controller.Settings().captureDevice = line.input;
    controller.Settings().audioDeviceName = line.input;  // kept by name with --save
  } else if (defaultServer) {
    controller.Settings().captureDevice = kToneDeviceName;
  } else if (!HasSoundInput()) {
    panel.Line("No sound input found; streaming the test tone.");
    controller.Settings().captureDevice = kToneDeviceName;
  }

  // The service manager hears the status lines, the start and the stop, and
  // the session thread's heartbeat.
  ServiceNotifier service([&controller] { return controller.SessionLastTurn(); });
  panel.onLine = [&service](const std::string& text) { service.Status(text); };
  QTimer watchdog;
  if (service.WatchdogPeriod().count() > 0) {
    QObject::connect(&watchdog, &QTimer::timeout, &app, [&service] { service.WatchdogTick(); });
    watchdog.start(service.WatchdogInterval());
  }

  int exitCode = 0;
  bool finishing = false;
  auto finish = [&](int code) {
    if (finishing) return;
    finishing = true;
    exitCode = code;
    service.Stopping();
    QTimer::singleShot(0, &app, [&] {
      controller.Shutdown();
      app.exit(exitCode);
    });
  };
  panel.onMessage = [&] {
    if (!controller.IsEncoding()) finish(3);
  };

  TerminationSignals terminationSignals;
  QObject::connect(&terminationSignals, &TerminationSignals::received, &app, [&] {
    panel.Line("Stopping");
    finish(0);
  });

  // Each line on stdin is a new title, so scripts and operators can feed
  // now-playing text without a title source. A line of any length counts
  // as one title: only its first bytes are kept (titles are bounded anyway),
  // the rest is skipped up to the line end.
  std::string pendingInput;
  std::size_t pendingBytes = 0;  // the whole length of the line being read
  constexpr std::size_t kKeptLineBytes = kMaxSentTitleBytes + 4;
  QSocketNotifier titleInput(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&titleInput, &QSocketNotifier::activated, &app, [&] {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      titleInput.setEnabled(false);
      return;
    }
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto end = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, end);
      pendingBytes += piece.size();
      if (pendingInput.size() < kKeptLineBytes)
        pendingInput.append(piece.substr(0, kKeptLineBytes - pendingInput.size()));
      if (end == std::string_view::npos) break;
      chunk.remove_prefix(end + 1);
      std::string title = std::move(pendingInput);
      pendingInput.clear();
      if (pendingBytes > kKeptLineBytes)
        LogWarn("title", "input line of " + std::to_string(pendingBytes) + " bytes; only its first " +
                             std::to_string(kMaxSentTitleBytes) + " bytes are used");
      pendingBytes = 0;
      if (!title.empty() && title.back() == '\r') title.pop_back();
      if (!title.empty()) controller.NewTitle(title);
    }
  });

  QTimer clock;
  QObject::connect(&clock, &QTimer::timeout, &app, [&] {
    controller.OnClockTick();
    panel.Tick();
  });
  clock.start(1000);

  if (line.durationSeconds) {
    // A precise timer: a coarse one may end the run up to 5 % early.
    QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(*line.durationSeconds * 1000.0)),
                       Qt::PreciseTimer, &app, [&] {
                         panel.Line("Duration reached; stopping");
                         finish(0);
                       });
  }

  const StreamMethodInfo* method = FindStreamMethod(controller.Settings().streamMethod);
  const bool internalServer = method != nullptr && method->localServer;
  if (defaultServer)
    panel.Line(
        "No settings yet: serving the test tone to players on the internal RTSP server; the settings store "
        "is left untouched.");
  panel.Line("Vantrel-PC SE headless: " + panel.Summary() + ", input " + controller.Settings().captureDevice);
  // The internal server names its address once it is ready (the stored
  // address is the remote server's, which the internal server does not use).
  if (!internalServer) {
    panel.Line(DestinationLine(controller.Settings(), panel.Address()));
    if (const std::string ignored = IgnoredUrlParts(ParseServerUrl(controller.Settings().url)); !ignored.empty())
      panel.Line("URL \"" + Utf16ToUtf8(controller.Settings().url) + "\": " + ignored +
                 " ignored; the \"Port\" and \"Filename\" settings are used");
  }
  panel.Line("Press Ctrl+C to stop");
  controller.FinishStartup();
  controller.Encode();
  if (!controller.IsEncoding()) {
    finish(3);
  } else {
    // Running: the session connects (and retries) by itself from here.
    service.Ready();
  }

  const int rc = app.exec();
  controller.Shutdown();
  return finishing ? exitCode : rc;
}

}  // namespace vantrel
