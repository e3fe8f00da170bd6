/*
 * Exercises the main encoder window together with a real EncoderController, with the session, the
 * settings store and the message boxes replaced by recorders. The fixture runs its steps in this
 * order: it wires the window, the controller and a queued main-window link, loads the startup
 * settings, shows the window, then finishes startup. It tears down in reverse: the window is shut
 * down first, then the link is unhooked and the controller destroyed. FakeSession and
 * RecordingStore append to one shared Events list, so tests can check whether the session stops
 * before the store is written. Modal file dialogs and message boxes are answered by WhenModal,
 * which polls for them from timers while the dialog's own event loop runs.
 */
#include "ui/encoder_dialog.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/encoder_controller.hpp"
#include "app/instance_channel.hpp"
#include "app/instance_slots.hpp"
#include "app/queued_link.hpp"
#include "settings/memory_settings_store.hpp"
#include "ui/audio_mode_display.hpp"
#include "ui/bitmap_button.hpp"
#include "ui/gui_main.hpp"
#include "ui/main_display.hpp"
#include "ui/meter.hpp"
#include "ui/server_display.hpp"
#include "ui/status_display.hpp"
#include "ui_test_app.hpp"

namespace vantrel {
namespace {

using Events = std::vector<std::string>;

// Stands in for a streaming session. Start always succeeds, titles are ignored, and Start and Stop
// each leave a mark in the shared event list.
class FakeSession : public SessionHandle {
 public:
  explicit FakeSession(Events& events) : events_(events) {}
  int Start(const StreamParams& /*params*/) override {
    events_.push_back("session-start");
    return 0;
  }
  int SetTitle(const std::string& /*title*/) override { return 0; }
  void Stop() override { events_.push_back("session-stop"); }

 private:
  Events& events_;
};

// Notes the moment the settings reach the store.
class RecordingStore : public MemorySettingsStore {
 public:
  explicit RecordingStore(Events& events) : events_(events) {}
  void WriteInt(const std::string& section, const std::string& name, int value) override {
    Note();
    MemorySettingsStore::WriteInt(section, name, value);
  }
  void WriteText(const std::string& section, const std::string& name, const std::u16string& value) override {
    Note();
    MemorySettingsStore::WriteText(section, name, value);
  }

 private:
  // Writes that follow one another collapse into a single store-write entry, so saving many values
  // reads as one event after whatever came before it.
  void Note() {
    if (events_.empty() || events_.back() != "store-write") events_.push_back("store-write");
  }
  Events& events_;
};

// The window with message boxes recorded instead of shown, and an optional
// system tray.
class TestDialog : public CEncoderDialog {
 public:
  // Recording the text instead of showing a box keeps tests from blocking on a modal message;
  // tests read messages to see whether one would have appeared.
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  // A plain field, so each test chooses whether minimising hides the window to the tray.
  bool TrayAvailable() const override { return trayAvailable; }
  using CEncoderDialog::OnTrayActivated;

  std::vector<std::string> messages;
  bool trayAvailable = false;
};

class EncoderDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::EnsureApp();
    ASSERT_TRUE(dir_.isValid());
    window_ = std::make_unique<TestDialog>();
    // The session factory ignores its arguments and returns a FakeSession bound to events_, so
    // encoding never opens a real stream.
    controller_ = std::make_unique<EncoderController>(
        *window_, &store_,
        [this](const StreamParams& /*params*/, MainWindowLink& /*link*/) -> std::unique_ptr<SessionHandle> {
          return std::make_unique<FakeSession>(events_);
        },
        link_);
    link_.SetController(controller_.get());
    window_->SetController(controller_.get());
    // An empty path is passed, so no settings file is named on this start.
    controller_->LoadAtStartup("");
    window_->show();
    controller_->FinishStartup();
  }
  void TearDown() override {
    // The link is unhooked before the controller is destroyed, and the window goes last, the
    // reverse of SetUp.
    window_->Shutdown();
    link_.SetController(nullptr);
    controller_.reset();
    window_.reset();
  }

  std::string Path(const QString& name) const { return dir_.filePath(name).toStdString(); }

  // A settings file whose stream name is `name`.
  void WriteSettingsFile(const std::string& path, const std::u16string& name) {
    // The file is written through the controller's own save command with the stream name swapped
    // in for the moment and then restored, so it differs from the live settings only in that name.
    const std::u16string before = controller_->Settings().streamName;
    controller_->Settings().streamName = name;
    ASSERT_TRUE(controller_->WriteSettingsFileCommand(path));
    controller_->Settings().streamName = before;
  }

  void Drop(const std::vector<QString>& paths) {
    // The mime data outlives all three events, which hold a pointer to it and are delivered
    // synchronously by sendEvent, and is deleted only afterwards.
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    // As a real drop arrives: the enter decides the target, then the drop.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &drop);
    QDragLeaveEvent leave;
    QApplication::sendEvent(window_.get(), &leave);
    delete mime;
  }

  void Key(int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &press);
  }

  QTemporaryDir dir_;
  Events events_;
  // Declared after events_, and members are built in declaration order, so the reference it takes
  // is to a vector that already exists.
  RecordingStore store_{events_};
  QueuedMainWindowLink link_;
  std::unique_ptr<TestDialog> window_;
  // Declared after window_, but TearDown resets it first, before the window.
  std::unique_ptr<EncoderController> controller_;
};

// Runs `act` on the first modal widget of type T that shows up within 5 s.
template <typename T>
void WhenModal(std::function<void(T*)> act) {
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  // The function holds a shared pointer to itself, so each timer shot can schedule the next one.
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [act, started, poll] {
    // activeModalWidget is checked every 20 ms. If no widget of type T is found within 5000 ms,
    // polling stops silently and the test fails on its own checks.
    if (T* widget = qobject_cast<T*>(QApplication::activeModalWidget())) {
      act(widget);
    } else if (started->elapsed() < 5000) {
      QTimer::singleShot(20, *poll);
    }
  };
  // The first poll is queued, not run now, so it fires inside the modal dialog's event loop that
  // the caller's next step starts.
  QTimer::singleShot(0, *poll);
}

TEST_F(EncoderDialogTest, TitleIconMenuAndLayoutInDialogUnits) {
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Vantrel-PC SE"));
  EXPECT_FALSE(window_->windowIcon().isNull());
  EXPECT_EQ(window_->LoadSettingsAction()->text().remove('&'), QStringLiteral("Load Settings..."));
  EXPECT_EQ(window_->SettingsAction()->text().remove('&'), QStringLiteral("Settings"));

  // The front area is 253 by 132 dialog units, and the panel parts are placed in the same units.
  const QRect client = window_->DluRect(0, 0, 253, 132);
  EXPECT_EQ(window_->FrontArea()->size(), client.size());
  EXPECT_EQ(window_->StatusDisplay()->geometry(), window_->DluRect(22, 54, 163, 14));
  EXPECT_EQ(window_->LeftMeter()->geometry(), window_->DluRect(22, 85, 217, 4));
  EXPECT_EQ(window_->RightMeter()->geometry(), window_->DluRect(22, 100, 217, 4));
  // Dialog units follow the font: 4 horizontal units are one average character.
  const QRect hundred = window_->DluRect(0, 0, 400, 800);
  const QFontMetrics fm(window_->font());
  EXPECT_NEAR(hundred.width() / 100.0, fm.averageCharWidth(), fm.averageCharWidth() * 0.5);
  EXPECT_EQ(hundred.height() / 100, fm.height());

  // The background: 0x5870A1 at the top edge down to 0x59616E at the bottom.
  const QImage image = test::Grab(*window_->FrontArea());
  EXPECT_TRUE(test::Near(image.pixelColor(client.width() / 2, 0), QColor(0x58, 0x70, 0xA1), 4));
  EXPECT_TRUE(test::Near(image.pixelColor(client.width() / 2, image.height() - 1), QColor(0x59, 0x61, 0x6E), 4));
  // The panel sits on it in its own colour.
  const QRect panel = window_->DluRect(7, 35, 239, 73);
  // The tolerance here is 0, against 4 for the gradient, so the panel colour must be exact.
  EXPECT_TRUE(test::Near(image.pixelColor(panel.left() + 2, panel.bottom() - 2), kPanelColour, 0));
}

TEST_F(EncoderDialogTest, EnterRunsEncodeThenStopAndEscapeNeverCloses) {
  ASSERT_FALSE(controller_->IsEncoding());
  // Return starts encoding. While encoding, every control that could change the settings is
  // disabled, drops included.
  Key(Qt::Key_Return);
  EXPECT_TRUE(controller_->IsEncoding());
  EXPECT_FALSE(window_->EncodeButton()->isEnabled());
  EXPECT_FALSE(window_->SettingsButton()->isEnabled());
  EXPECT_TRUE(window_->StopButton()->isEnabled());
  EXPECT_FALSE(window_->LoadSettingsAction()->isEnabled());
  EXPECT_FALSE(window_->SettingsAction()->isEnabled());
  EXPECT_FALSE(window_->acceptDrops());

  // processEvents lets any queued close run before the check that Escape left the window up.
  Key(Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(controller_->IsEncoding());

  // Enter on the keypad now stops, so the key toggles encoding; the fake session saw exactly one
  // start and one stop.
  Key(Qt::Key_Enter);
  EXPECT_FALSE(controller_->IsEncoding());
  EXPECT_TRUE(window_->EncodeButton()->isEnabled());
  EXPECT_TRUE(window_->LoadSettingsAction()->isEnabled());
  EXPECT_TRUE(window_->acceptDrops());
  EXPECT_EQ(events_, (Events{"session-start", "session-stop"}));

  Key(Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(EncoderDialogTest, DropRules) {
  const QString good = dir_.filePath("good.vtlses");
  const QString upper = dir_.filePath("upper.VTLSES");
  const QString folder = dir_.filePath("folder.vtlses");
  const QString other = dir_.filePath("first.txt");
  const QString noDot = dir_.filePath("nodotvtlses");
  WriteSettingsFile(good.toStdString(), u"Dropped");
  WriteSettingsFile(upper.toStdString(), u"Dropped");
  WriteSettingsFile(other.toStdString(), u"Dropped");
  WriteSettingsFile(noDot.toStdString(), u"Dropped");
  ASSERT_TRUE(QDir().mkdir(folder));

  struct Case {
    std::vector<QString> paths;
    bool loads;
  };
  // The cases show the rules. Only the first path counts, a folder is refused, and upper-case
  // VTLSES is refused. A name that merely ends in vtlses with no dot still loads.
  const Case cases[] = {
      {{good}, true},    {{noDot}, true},        {{upper}, false},
      {{folder}, false}, {{other, good}, false}, {{good, other}, true},
  };
  for (const Case& c : cases) {
    controller_->Settings().streamName = u"Before";
    Drop(c.paths);
    EXPECT_EQ(controller_->Settings().streamName == u"Dropped", c.loads) << c.paths.front().toStdString();
  }

  // Nothing loads while encoding.
  controller_->Settings().streamName = u"Before";
  window_->OnEncode();
  ASSERT_TRUE(controller_->IsEncoding());
  Drop({good});
  EXPECT_TRUE(controller_->Settings().streamName == u"Before");
  window_->OnStop();
}

TEST_F(EncoderDialogTest, HandOverLoadsWhenIdleOnly) {
  const QString file = dir_.filePath("handed.vtlses");
  WriteSettingsFile(file.toStdString(), u"Handed");
  controller_->Settings().streamName = u"Before";
  window_->OnEncode();
  // A hand-over while encoding neither loads nor shows a message; once stopped, the same hand-over
  // loads.
  window_->OnHandOver(file);
  EXPECT_TRUE(controller_->Settings().streamName == u"Before");
  EXPECT_TRUE(window_->messages.empty());
  window_->OnStop();
  window_->OnHandOver(file);
  EXPECT_TRUE(controller_->Settings().streamName == u"Handed");
}

TEST_F(EncoderDialogTest, SaveAndLoadRoundTripThroughTheDialogs) {
  const QString target = dir_.filePath("round");  // the dialog adds the extension
  controller_->Settings().streamName = u"Saved Name";
  bool sawSaveDialog = false;
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    sawSaveDialog = true;
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Vantrel-PC SE Setting Files (*.vtlses)")});
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("vtlses"));
    // Overwrite confirmation must stay on, and the next step relies on it.
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    dialog->selectFile(target);
    static_cast<QDialog*>(dialog)->accept();
  });
  window_->OnSaveSettings();
  ASSERT_TRUE(sawSaveDialog);
  const QString saved = target + ".vtlses";
  ASSERT_TRUE(QFile::exists(saved));

  // Saving over it asks first; "No" leaves the file alone.
  controller_->Settings().streamName = u"Second Name";
  bool asked = false;
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    // The message box appears inside the file dialog's accept, so its watcher is registered from
    // within this callback, before accept is called.
    WhenModal<QMessageBox>([&](QMessageBox* box) {
      asked = true;
      box->button(QMessageBox::No)->click();
    });
    dialog->selectFile(saved);
    static_cast<QDialog*>(dialog)->accept();
    // If the file dialog is still open after No, rejecting it lets OnSaveSettings return.
    if (dialog->isVisible()) dialog->reject();
  });
  window_->OnSaveSettings();
  EXPECT_TRUE(asked);

  // The sheet was built hidden at start-up; a later load opens it.
  ASSERT_NE(window_->OptionsSheet(), nullptr);
  EXPECT_FALSE(window_->OptionsSheet()->isVisible());

  controller_->Settings().streamName = u"Changed";
  bool sawOpenDialog = false;
  WhenModal<QFileDialog>([&](QFileDialog* dialog) {
    sawOpenDialog = true;
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Vantrel-PC SE Setting Files (*.vtlses)")});
    dialog->selectFile(saved);
    static_cast<QDialog*>(dialog)->accept();
  });
  window_->OnLoadSettings();
  ASSERT_TRUE(sawOpenDialog);
  EXPECT_TRUE(controller_->Settings().streamName == u"Saved Name");
  EXPECT_TRUE(window_->OptionsSheet()->isVisible());

  // Cancelling loads nothing.
  controller_->Settings().streamName = u"Changed";
  WhenModal<QFileDialog>([](QFileDialog* dialog) { dialog->reject(); });
  window_->OnLoadSettings();
  EXPECT_TRUE(controller_->Settings().streamName == u"Changed");
}

TEST_F(EncoderDialogTest, ClosingWhileEncodingStopsTheSessionBeforeTheStoreIsWritten) {
  window_->OnEncode();
  ASSERT_TRUE(controller_->IsEncoding());
  window_->OnSettings();  // nothing opens while encoding
  EXPECT_TRUE(window_->OptionsSheet() == nullptr || !window_->OptionsSheet()->isVisible());
  // Cleared so the list holds only what closing causes.
  events_.clear();
  EXPECT_TRUE(window_->close());
  EXPECT_FALSE(controller_->IsEncoding());
  // The session stop comes before the single store-write, so the settings are written with the
  // session already ended.
  EXPECT_EQ(events_, (Events{"session-stop", "store-write"}));
  // Closing also destroys the options sheet.
  EXPECT_EQ(window_->OptionsSheet(), nullptr);
  EXPECT_FALSE(window_->isVisible());
  // A second shutdown (the event loop ending) writes nothing more.
  window_->Shutdown();
  // Still two entries: the second Shutdown neither stops the session nor writes again.
  EXPECT_EQ(events_.size(), 2u);
}

TEST_F(EncoderDialogTest, MinimiseGoesToTheTrayAndDoubleClickBringsItBack) {
  window_->trayAvailable = true;
  window_->setWindowState(Qt::WindowMinimized);
  // The wait lets the window-state change be handled before the checks that the window hid itself
  // into the tray.
  QTest::qWait(50);
  EXPECT_TRUE(window_->TrayIconShown());
  EXPECT_FALSE(window_->isVisible());

  window_->OnTrayActivated(QSystemTrayIcon::Trigger);  // a single click does nothing
  EXPECT_FALSE(window_->isVisible());
  window_->OnTrayActivated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->isMinimized());
  EXPECT_FALSE(window_->TrayIconShown());
}

TEST_F(EncoderDialogTest, WithoutATrayMinimiseIsOrdinaryAndRaiseRestores) {
  window_->trayAvailable = false;
  window_->setWindowState(Qt::WindowMinimized);
  QTest::qWait(50);
  EXPECT_FALSE(window_->TrayIconShown());
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(window_->isMinimized());
  window_->BringToFront();
  EXPECT_FALSE(window_->isMinimized());
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(EncoderDialogTest, PanelFollowsTheController) {
  // streamMethod 0 with rtspType 1 shows LATM, and UpdateServerTexts pushes the controller's
  // settings into the server display.
  controller_->Settings().streamMethod = 0;
  controller_->Settings().rtspType = 1;
  controller_->UpdateServerTexts();
  EXPECT_EQ(window_->ServerDisplay()->ServerText(), QStringLiteral("Unicast"));
  EXPECT_EQ(window_->ServerDisplay()->TransportText(), QStringLiteral("RTP [LATM]"));
  EXPECT_EQ(window_->ServerDisplay()->TextColour(), kLiveTextColour);
  // Multicast sends MPEG4-GENERIC whatever "RTSP Type" says, and shows it.
  controller_->Settings().streamMethod = 2;
  controller_->UpdateServerTexts();
  EXPECT_EQ(window_->ServerDisplay()->ServerText(), QStringLiteral("Multicast"));
  EXPECT_EQ(window_->ServerDisplay()->TransportText(), QStringLiteral("RTP [MPEG4]"));

  window_->SetMeters(-15, -30, -100, -100);
  EXPECT_EQ(window_->LeftMeter()->Level(), -15);
  EXPECT_EQ(window_->RightMeter()->Level(), -30);

  window_->ShowStatusLine("Disconnected", TextColour::Idle);
  EXPECT_EQ(window_->StatusDisplay()->TextColour(), kIdleTextColour);
  window_->ShowStatusLine("Initializing encoder", TextColour::Status);
  EXPECT_EQ(window_->StatusDisplay()->TextColour(), kStatusTextColour);

  window_->SetTrayTip(std::string(200, 'x'));
  // The tip is capped at 128 characters, so longer text is cut, not refused.
  EXPECT_EQ(window_->TrayTip().size(), 128);
}

TEST_F(EncoderDialogTest, AnotherCopyRaisesTheWindowOrHandsOverItsFile) {
  InstanceChannel channel;
  const std::string slotDir = Path("rt");
  ASSERT_TRUE(InstanceSlot::MakePrivateDir(slotDir));
  // Listening on slot 0 makes this window the first copy, which HandOverToFirstCopy then reaches
  // through the socket.
  ASSERT_TRUE(channel.Listen(InstanceSlot::SocketPath(slotDir, 0)));
  ConnectInstanceChannel(channel, *window_);

  // A fifth copy without a file: the window comes back from the taskbar.
  window_->setWindowState(Qt::WindowMinimized);
  ASSERT_TRUE(window_->isMinimized());
  ASSERT_TRUE(InstanceChannel::HandOverToFirstCopy(slotDir, ""));
  QElapsedTimer waited;
  waited.start();
  while (window_->isMinimized() && waited.elapsed() < 5000) QTest::qWait(20);
  EXPECT_FALSE(window_->isMinimized());
  EXPECT_TRUE(window_->isVisible());

  // ... and from the tray.
  window_->trayAvailable = true;
  window_->setWindowState(Qt::WindowMinimized);
  QTest::qWait(50);
  ASSERT_FALSE(window_->isVisible());
  ASSERT_TRUE(InstanceChannel::HandOverToFirstCopy(slotDir, ""));
  waited.restart();
  while (!window_->isVisible() && waited.elapsed() < 5000) QTest::qWait(20);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_FALSE(window_->TrayIconShown());

  // With a file: loaded when idle.
  const QString file = dir_.filePath("fifth.vtlses");
  WriteSettingsFile(file.toStdString(), u"From The Fifth");
  // A non-empty path makes the first copy load that file, not only raise its window.
  ASSERT_TRUE(InstanceChannel::HandOverToFirstCopy(slotDir, file.toStdString()));
  waited.restart();
  while (controller_->Settings().streamName != u"From The Fifth" && waited.elapsed() < 5000) QTest::qWait(20);
  EXPECT_TRUE(controller_->Settings().streamName == u"From The Fifth");
}

TEST(EncoderDialogTexts, AboutNamesProgramVersionAndEncoderLibrary) {
  test::EnsureApp();
  const QString about = CEncoderDialog::AboutText();
  EXPECT_TRUE(about.contains(QStringLiteral("Vantrel-PC SE")));
  EXPECT_TRUE(about.contains(QStringLiteral("Version 2.")));
  // The library version must follow fdk-aac as three dotted numbers.
  EXPECT_TRUE(about.contains(QRegularExpression(QStringLiteral("fdk-aac \\d+\\.\\d+\\.\\d+")))) << about.toStdString();
  EXPECT_TRUE(CEncoderDialog::HelpText().contains(QStringLiteral("Encode")));
}

}  // namespace
}  // namespace vantrel
