#include "app/headless.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>

#include "app/display_texts.hpp"
#include "app/encoder_controller.hpp"
#include "app/instance_channel.hpp"
#include "app/instance_slots.hpp"
#include "app/qsettings_store.hpp"
#include "app/qt_metadata_platform.hpp"
#include "app/queued_link.hpp"
#include "app/session_factory.hpp"
#include "app/settings_commands.hpp"
#include "pipeline/capture_devices.hpp"
#include "rtp_out/sdp_builder.hpp"

namespace vantrel {

namespace {

int g_signalFd = -1;
constexpr const char* kMulticastAddressPrefix = "Multicast Address: ";

void OnSignal(int) {
  const char byte = 1;
  if (g_signalFd >= 0) [[maybe_unused]]
    auto n = ::write(g_signalFd, &byte, 1);
}

// Writes what a window would show as lines of text.
class HeadlessPanel : public FrontPanel {
 public:
  HeadlessPanel() : start_(std::chrono::steady_clock::now()) {}

  void ShowStatusLine(const std::string& text, TextColour) override {
    if (text.empty()) return;
    Line(text);
  }
  void SetScrolling(bool) override {}
  void ShowTime(const std::string&, TextColour) override {}
  void SetAudioMode(int bitrate, int codec, bool voice, int sampleRate, int channelMode) override {
    const AudioModeTexts t = MakeAudioModeTexts(bitrate, codec, voice, sampleRate, channelMode);
    audio_ = t.bitrate + ", " + t.codec + ", " + t.sampleRate + ", " + t.channelMode;
  }
  void SetServer(int method, bool) override { server_ = ServerTypeText(method); }
  void SetStreamAddress(const std::string& text) override {
    address_ = text;
    // The multicast group changes with every start: say where it is and where
    // players find its description.
    if (text.rfind(kMulticastAddressPrefix, 0) == 0) {
      Line(text);
      Line("Session description: " + MulticastSdpPath().string());
    }
  }
  void SetMeters(int, int, int, int) override {}
  void ShowMessage(const std::string& text) override {
    Line("error: " + text);
    std::cerr << "vantrel-pc: " << text << "\n";
    if (onMessage) onMessage();
  }
  void SetEncodingState(bool) override {}
  void SetTrayTip(const std::string&) override {}
  void SetTitleField(const std::string&) override {}
  void RebuildOptionsSheet(bool) override {}
  void HideOptionsSheet() override {}

  void Line(const std::string& text) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count();
    std::cout << "[" << EncoderController::ElapsedText(elapsed) << "] " << text << std::endl;
  }
  std::string Summary() const { return server_ + " " + address_ + ", " + audio_; }

  std::function<void()> onMessage;

 private:
  std::chrono::steady_clock::time_point start_;
  std::string audio_, server_, address_;
};

}  // namespace

int RunHeadless(int argc, char** argv, const CommandLine& line) {
  QCoreApplication app(argc, argv);
  QSettingsStore store;

  LiveSettings settings;
  std::string error;
  if (const int rc = LoadSettingsForCommand(line, &store, settings, error); rc != 0) {
    std::cerr << "vantrel-pc: " << error << "\n";
    if (rc == 2) std::cerr << UsageText();
    return rc;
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

  HeadlessPanel panel;
  QueuedMainWindowLink link;
  link.SetLevelsWanted(false);  // no meters here: levels stay on the session thread
  QtMetadataPlatform metadataPlatform(slot->Dir(), slot->Index());
  EncoderController controller(panel, line.saveStore ? &store : nullptr, MakeSessionFactory(), link);
  link.SetController(&controller);
  controller.SetMetadataPlatform(&metadataPlatform);
  controller.AdoptSettings(settings);
  QObject::connect(&channel, &InstanceChannel::broadcastReceived, &app,
                   [&](quint32 id, const QByteArray& title) { controller.OnLocalBroadcast(id, title.toStdString()); });
  QObject::connect(&channel, &InstanceChannel::handOver, &app,
                   [&](const QString& path) { controller.HandOver(path.toStdString()); });
  if (!line.input.empty()) {
    controller.Settings().captureDevice = line.input;
  } else if (!HasSoundInput()) {
    panel.Line("No sound input found; streaming the test tone.");
    controller.Settings().captureDevice = kToneDeviceName;
  }

  int exitCode = 0;
  bool finishing = false;
  auto finish = [&](int code) {
    if (finishing) return;
    finishing = true;
    exitCode = code;
    QTimer::singleShot(0, &app, [&] {
      controller.Shutdown();
      app.exit(exitCode);
    });
  };
  panel.onMessage = [&] {
    if (!controller.IsEncoding()) finish(3);
  };

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    std::perror("vantrel-pc: socketpair");
    return 1;
  }
  g_signalFd = fds[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  QSocketNotifier notifier(fds[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
    char buffer[16];
    while (::read(fds[0], buffer, sizeof buffer) > 0) {
    }
    panel.Line("Stopping");
    finish(0);
  });

  // Each line on stdin is a new title, so scripts and operators can feed
  // now-playing text without a title source.
  std::string pendingInput;
  QSocketNotifier titleInput(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&titleInput, &QSocketNotifier::activated, &app, [&] {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
      titleInput.setEnabled(false);
      return;
    }
    pendingInput.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pendingInput.find('\n'); end != std::string::npos; end = pendingInput.find('\n')) {
      std::string title = pendingInput.substr(0, end);
      pendingInput.erase(0, end + 1);
      if (!title.empty() && title.back() == '\r') title.pop_back();
      if (!title.empty()) controller.NewTitle(title);
    }
    if (pendingInput.size() > 65536) pendingInput.clear();
  });

  QTimer clock;
  QObject::connect(&clock, &QTimer::timeout, &app, [&] { controller.OnClockTick(); });
  clock.start(1000);

  if (line.durationSeconds) {
    QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(*line.durationSeconds * 1000.0)), &app, [&] {
      panel.Line("Duration reached; stopping");
      finish(0);
    });
  }

  panel.Line("Vantrel-PC SE headless: " + panel.Summary() + ", input " + controller.Settings().captureDevice);
  if (controller.Settings().streamMethod == ToInt(StreamMethod::kRtspServer))
    panel.Line("Stream method 1 (RTSP/RTP - Unicast (Local)) is not available in this build.");
  controller.FinishStartup();
  controller.Encode();
  if (!controller.IsEncoding()) finish(3);

  const int rc = app.exec();
  controller.Shutdown();
  g_signalFd = -1;
  ::close(fds[0]);
  ::close(fds[1]);
  return finishing ? exitCode : rc;
}

}  // namespace vantrel
