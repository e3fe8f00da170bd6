/*
 * Builds and runs the main window: a fixed-size dialog whose front panel is laid out in dialog
 * units measured from its own font, with displays, meters and three buttons on a gradient area.
 * Output reaches it through the FrontPanel calls, which only pass text, colours and levels on to
 * the child widgets. Input from buttons, menu, keys, drops and another copy goes to the
 * controller, and each command does nothing while no controller is set. The encoding_ flag set by
 * SetEncodingState decides which commands, drops and sheet openings are allowed. Minimising moves
 * the window to the system tray when one exists, and Shutdown runs the teardown only once.
 */
#include "ui/encoder_dialog.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/encoder_controller.hpp"
#include "app/version_info.hpp"
#include "ui/audio_mode_display.hpp"
#include "ui/bitmap_button.hpp"
#include "ui/main_display.hpp"
#include "ui/meter.hpp"
#include "ui/panel_artwork.hpp"
#include "ui/server_display.hpp"
#include "ui/server_url_display.hpp"
#include "ui/static_text.hpp"
#include "ui/status_display.hpp"
#include "ui/time_display.hpp"

namespace vantrel {

namespace {

// The client area below the menu: the blue-grey gradient the front panel sits on.
class GradientArea : public QWidget {
 public:
  // Opaque because paintEvent fills the whole rectangle, so Qt need not erase the background
  // first.
  explicit GradientArea(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter p(this);
    QLinearGradient gradient(0, height(), 0, 0);  // bottom edge to top edge
    gradient.setColorAt(0.0, QColor::fromRgba(0xFF59616E));
    gradient.setColorAt(1.0, QColor::fromRgba(0xFF5870A1));
    p.fillRect(rect(), gradient);
  }
};

// Maps a text role to its colour; Live and any value outside the enum fall to the live colour.
QColor RoleColour(TextColour colour) {
  switch (colour) {
    case TextColour::Idle:
      return kIdleTextColour;
    case TextColour::Status:
      return kStatusTextColour;
    case TextColour::Running:
      return kRunningTextColour;
    case TextColour::Live:
      break;
  }
  return kLiveTextColour;
}

}  // namespace

CEncoderDialog::CEncoderDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString::fromLatin1(kTitle));
  setWindowIcon(MakeAppIcon());
  // There is no maximise button, and together with the fixed size constraint below, the window
  // cannot be resized.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setSizeGripEnabled(false);

  // The font has to be set before BuildFrontPanel, because DluRect measures every child's geometry
  // from it; the families are tried in order.
  QFont dialogFont;
  dialogFont.setFamilies({QStringLiteral("MS Shell Dlg"), QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")});
  dialogFont.setPointSizeF(8.0);
  setFont(dialogFont);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QMenuBar(this);
  BuildMenu(bar);
  layout->setMenuBar(bar);
  front_ = new GradientArea(this);
  layout->addWidget(front_);
  BuildFrontPanel();
  layout->setSizeConstraint(QLayout::SetFixedSize);

  setAcceptDrops(true);
  // This call needs the buttons and actions built above, since it enables and disables them; with
  // encoding_ still false it moves no focus.
  SetEncodingState(false);
}

CEncoderDialog::~CEncoderDialog() {
  // Hides the tray icon when the window is destroyed, even if Shutdown never ran.
  if (tray_ != nullptr) tray_->hide();
}

void CEncoderDialog::SetController(EncoderController* controller) { controller_ = controller; }

QRect CEncoderDialog::DluRect(int x, int y, int w, int h) const {
  // Dialog units from the dialog font's average character: a quarter of its
  // width horizontally, an eighth of its height vertically.
  const QFontMetrics fm(font());
  const int sample = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The average character width is rounded: a 312 px sample gives (312/26 + 1)/2 = (12 + 1)/2 = 6
  // px.
  const int baseX = (sample / 26 + 1) / 2;
  const int baseY = fm.height();
  // Rounds to the nearest pixel: with baseX 6, a width of 239 DLU gives (239*6 + 2)/4 = 359 px;
  // with baseY 13, a height of 73 gives (73*13 + 4)/8 = 119 px.
  auto px = [](int dlu, int base, int div) { return (dlu * base + div / 2) / div; };
  return {px(x, baseX, 4), px(y, baseY, 8), px(w, baseX, 4), px(h, baseY, 8)};
}

void CEncoderDialog::BuildMenu(QMenuBar* bar) {
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  loadAction_ = file->addAction(QStringLiteral("&Load Settings..."), this, &CEncoderDialog::OnLoadSettings);
  saveAction_ = file->addAction(QStringLiteral("&Save Settings..."), this, &CEncoderDialog::OnSaveSettings);
  file->addSeparator();
  file->addAction(QStringLiteral("E&xit"), this, &CEncoderDialog::OnExit);
  // Settings is an action on the menu bar itself, not a submenu; its action is kept so that
  // SetEncodingState can disable it.
  settingsAction_ = bar->addAction(QStringLiteral("&Settings"), this, &CEncoderDialog::OnSettings);
  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  help->addAction(QStringLiteral("&Content"), this, &CEncoderDialog::OnHelpContent);
  help->addAction(QStringLiteral("&About..."), this, &CEncoderDialog::OnAbout);
}

void CEncoderDialog::BuildFrontPanel() {
  const QRect client = DluRect(0, 0, kDialogWidthDlu, kDialogHeightDlu);
  front_->setFixedSize(client.size());

  // Created first so that the later siblings stack above it, since every other display and meter
  // lies inside its rectangle.
  panel_ = new CMainDisplay(kPanelColour, front_);
  panel_->setGeometry(DluRect(7, 35, 239, 73));
  time_ = new CTimeDisplay(front_);
  time_->setGeometry(DluRect(22, 36, 91, 14));
  audio_ = new CAudioModeDisplay(front_);
  audio_->setGeometry(DluRect(124, 36, 115, 14));
  status_ = new CStatusDisplay(front_);
  status_->setGeometry(DluRect(22, 54, 163, 14));
  server_ = new CServerDisplay(front_);
  server_->setGeometry(DluRect(189, 54, 50, 14));
  url_ = new CServerURLDisplay(front_);
  url_->setGeometry(DluRect(22, 72, 217, 9));
  leftMeter_ = new CMeter(front_);
  leftMeter_->setGeometry(DluRect(22, 85, 217, 4));
  rightMeter_ = new CMeter(front_);
  rightMeter_->setGeometry(DluRect(22, 100, 217, 4));
  // The labels keep the height of one text line at their place.
  leftLabel_ = new CStaticText(front_);
  leftLabel_->setGeometry(DluRect(12, 83, 8, 8));
  rightLabel_ = new CStaticText(front_);
  rightLabel_->setGeometry(DluRect(12, 95, 8, 8));
  leftLabel_->SetText(QStringLiteral("L"));
  rightLabel_->SetText(QStringLiteral("R"));

  // All three buttons share one 40 x 20 DLU row, with Settings at the right edge of the panel.
  encodeButton_ = new CBitmapButton(CBitmapButton::Kind::Encode, front_);
  encodeButton_->setGeometry(DluRect(7, 8, 40, 20));
  stopButton_ = new CBitmapButton(CBitmapButton::Kind::Stop, front_);
  stopButton_->setGeometry(DluRect(51, 8, 40, 20));
  settingsButton_ = new CBitmapButton(CBitmapButton::Kind::Settings, front_);
  settingsButton_->setGeometry(DluRect(206, 8, 40, 20));
  connect(encodeButton_, &QAbstractButton::clicked, this, &CEncoderDialog::OnEncode);
  connect(stopButton_, &QAbstractButton::clicked, this, &CEncoderDialog::OnStop);
  connect(settingsButton_, &QAbstractButton::clicked, this, &CEncoderDialog::OnSettings);
}

// ------------------------------------------------------------ FrontPanel

void CEncoderDialog::ShowStatusLine(const std::string& text, TextColour colour) {
  status_->ShowText(QString::fromStdString(text), RoleColour(colour));
}

void CEncoderDialog::SetScrolling(bool on) { status_->SetScrolling(on); }

void CEncoderDialog::ShowTime(const std::string& text, TextColour colour) {
  time_->SetText(QString::fromStdString(text));
  time_->SetTextColour(RoleColour(colour));
}

void CEncoderDialog::SetAudioMode(int bitrate, int codec, bool voice, int sampleRate, int channelMode) {
  audio_->SetMode(bitrate, codec, voice, static_cast<std::uint32_t>(sampleRate), channelMode);
}

void CEncoderDialog::SetServer(int method, bool latm) { server_->SetServer(method, latm); }

void CEncoderDialog::SetStreamAddress(const std::string& text) { url_->SetText(QString::fromStdString(text)); }

void CEncoderDialog::SetMeters(int leftLevel, int leftPeak, int rightLevel, int rightPeak) {
  leftMeter_->SetLevels(leftLevel, leftPeak);
  rightMeter_->SetLevels(rightLevel, rightPeak);
}

void CEncoderDialog::ShowMessage(const std::string& text) {
  // Modal: the caller is blocked until the operator presses OK.
  QMessageBox::information(this, QString::fromLatin1(kTitle), QString::fromStdString(text), QMessageBox::Ok);
}

void CEncoderDialog::SetEncodingState(bool encoding) {
  const bool wasEncoding = encoding_;
  encoding_ = encoding;
  // Encode and Settings are always enabled opposite to Stop, and keyPressEvent relies on this to
  // pick one for Enter. Save Settings stays available while encoding, and drops are refused.
  encodeButton_->setEnabled(!encoding);
  settingsButton_->setEnabled(!encoding);
  stopButton_->setEnabled(encoding);
  loadAction_->setEnabled(!encoding);
  settingsAction_->setEnabled(!encoding);
  setAcceptDrops(!encoding);
  // Focus moves back to Encode only on the step from encoding to idle, so the focus ring leaves
  // the now disabled Stop button.
  if (wasEncoding && !encoding) encodeButton_->setFocus();
}

void CEncoderDialog::SetTrayTip(const std::string& tip) {
  // The tip holds at most 128 characters, as the tray tip always has.
  trayTip_ = QString::fromStdString(tip).left(128);
  // The tip is stored even without a tray icon, and MinimiseToTray applies it when the icon is
  // shown.
  if (tray_ != nullptr) tray_->setToolTip(trayTip_);
}

void CEncoderDialog::SetTitleField(const std::string& title) {
  // sheet_ is a QPointer, so this is skipped when no sheet exists or the sheet has been deleted.
  if (sheet_) sheet_->SetTitleField(QString::fromStdString(title));
}

void CEncoderDialog::RebuildOptionsSheet(bool show) {
  if (controller_ == nullptr) return;
  // A sheet is never shown while encoding, even when asked to.
  const bool open = show && !encoding_;
  if (sheet_) {
    // An existing sheet is rebuilt in place rather than replaced.
    sheet_->Rebuild(open);
    return;
  }
  // A new sheet builds its pages from the live settings just loaded.
  sheet_ = new COptionsSheet(*controller_, this);
  if (open) sheet_->show();
}

void CEncoderDialog::HideOptionsSheet() {
  if (sheet_) sheet_->hide();
}

// ------------------------------------------------------------ commands

void CEncoderDialog::OnEncode() {
  if (controller_ != nullptr) controller_->Encode();
}

void CEncoderDialog::OnStop() {
  if (controller_ != nullptr) controller_->Stop();
}

void CEncoderDialog::OnSettings() {
  if (controller_ == nullptr) return;
  // The sheet is created on first use; while encoding it is created but left hidden.
  if (!sheet_) sheet_ = new COptionsSheet(*controller_, this);
  if (!encoding_) {
    sheet_->show();
    sheet_->raise();
    sheet_->activateWindow();
  }
}

QString CEncoderDialog::AskFile(bool save) {
  QFileDialog dialog(this, save ? QStringLiteral("Save Settings") : QStringLiteral("Load Settings"), QString(),
                     QString::fromLatin1(kFileFilter));
  dialog.setObjectName(save ? QStringLiteral("saveSettingsDialog") : QStringLiteral("loadSettingsDialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  // A name typed without an extension gets .vtlses appended.
  dialog.setDefaultSuffix(QStringLiteral("vtlses"));
  if (save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Saving over an existing file asks for confirmation first.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  // A cancel returns an empty string, which the load and save commands treat as nothing to do.
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles().value(0);
}

void CEncoderDialog::OnLoadSettings() {
  // Loading is refused while encoding, matching the disabled menu action; saving below has no such
  // check.
  if (controller_ == nullptr || encoding_) return;
  const QString path = AskFile(false);
  if (!path.isEmpty()) controller_->ReadSettingsFileCommand(path.toStdString());
}

void CEncoderDialog::OnSaveSettings() {
  if (controller_ == nullptr) return;
  const QString path = AskFile(true);
  if (!path.isEmpty()) controller_->WriteSettingsFileCommand(path.toStdString());
}

QString CEncoderDialog::AboutText() {
  return QStringLiteral("%1\nVersion %2\n\nAudio encoder: %3")
      .arg(QString::fromLatin1(kTitle), QString::fromStdString(ProgramVersion()),
           QString::fromStdString(EncoderLibraryText()));
}

QString CEncoderDialog::HelpText() {
  return QStringLiteral(
      "<h3>Vantrel-PC SE</h3>"
      "<p>Vantrel-PC SE captures audio from a sound input, encodes it to AAC or HE-AAC and sends it to one "
      "streaming server or multicast group.</p>"
      "<ul>"
      "<li><b>Encode</b> (or Enter) starts streaming with the current settings; <b>Stop</b> (or Enter while "
      "streaming) ends it.</li>"
      "<li><b>Settings</b> opens the settings sheet. Each page applies its values with its own Apply button; "
      "a running stream keeps the values it was started with.</li>"
      "<li><b>File &gt; Save Settings</b> keeps the current settings in a .vtlses file; <b>Load Settings</b> "
      "reads one back. You can also drop a .vtlses file on this window, or start the program with "
      "<tt>-FILE path.vtlses</tt>.</li>"
      "<li>Minimising the window puts it in the system tray; double-click the tray icon to bring it back.</li>"
      "<li>Up to four copies can run at once; a further copy hands its settings file to the first one.</li>"
      "</ul>"
      "<p>The status line shows the connection state and the current title; the meters show the input level "
      "of the left and right channel over 30 dB, with a red line at the recent peak.</p>");
}

void CEncoderDialog::OnHelpContent() {
  // NoIcon with RichText makes the HTML from HelpText render instead of showing as tags.
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Vantrel-PC SE Help"), HelpText(), QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("helpBox"));
  box.setTextFormat(Qt::RichText);
  box.exec();
}

void CEncoderDialog::OnAbout() {
  QMessageBox box(QMessageBox::Information, QStringLiteral("About Vantrel-PC SE"), AboutText(), QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("aboutBox"));
  box.setIconPixmap(DrawAppIcon(48));
  box.exec();
}

void CEncoderDialog::OnExit() { close(); }

void CEncoderDialog::OnHandOver(const QString& path) {
  if (controller_ != nullptr) controller_->HandOver(path.toStdString());
}

// ------------------------------------------------------------ window behaviour

void CEncoderDialog::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    // Enter runs whichever of Encode or Stop is enabled and not held down, checking Encode first.
    // The key is accepted even when neither button qualifies, so QDialog never handles it as a
    // default-button press.
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (encodeButton_->OnlyFocusState()) {
        OnEncode();
      } else if (stopButton_->OnlyFocusState()) {
        OnStop();
      }
      event->accept();
      return;
    case Qt::Key_Escape:
      event->accept();  // never closes the window
      return;
    case Qt::Key_F1:
      // F1 opens the same help box as Help > Content.
      OnHelpContent();
      event->accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

void CEncoderDialog::reject() {
  // Escape and every other "cancel" path must not close the main window;
  // only Exit and the close box end the program.
}

void CEncoderDialog::closeEvent(QCloseEvent* event) {
  Shutdown();
  event->accept();
}

void CEncoderDialog::Shutdown() {
  // This guard makes an explicit call followed by the later closeEvent run the sequence only once.
  if (shutDown_) return;
  shutDown_ = true;
  // The stream stops before the sheet is destroyed and before the controller's own shutdown.
  if (controller_ != nullptr) controller_->Stop();
  // Deleting through the QPointer leaves sheet_ null, so later calls such as SetTitleField skip
  // it.
  delete sheet_.data();
  if (controller_ != nullptr) controller_->Shutdown();
  if (tray_ != nullptr) tray_->hide();
}

bool CEncoderDialog::TrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

void CEncoderDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // Reacts only to a change into the minimised state, and only when a tray exists; otherwise the
  // window minimises normally.
  if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && TrayAvailable()) {
    // Hiding from within the state change confuses some window managers.
    QTimer::singleShot(0, this, &CEncoderDialog::MinimiseToTray);
  }
}

void CEncoderDialog::MinimiseToTray() {
  // Checks the state again because the window may have been restored between the state change and
  // this deferred call.
  if (!(windowState() & Qt::WindowMinimized)) return;
  // The tray icon is created once, on the first minimise, and reused after that.
  if (tray_ == nullptr) {
    tray_ = new QSystemTrayIcon(windowIcon(), this);
    connect(tray_, &QSystemTrayIcon::activated, this, &CEncoderDialog::OnTrayActivated);
  }
  if (!tray_->isVisible()) {
    tray_->setToolTip(trayTip_);
    tray_->show();
  }
  // The window is hidden only if the icon actually became visible; if the icon fails to show, the
  // window stays minimised instead of hidden.
  if (tray_->isVisible()) hide();
}

void CEncoderDialog::OnTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  // Only a double click restores the window; other activation reasons are ignored.
  if (reason == QSystemTrayIcon::DoubleClick) RestoreFromTray();
}

void CEncoderDialog::RestoreFromTray() {
  if (tray_ != nullptr) tray_->hide();
  // The minimised flag is cleared before show(); otherwise the window would come back still
  // minimised.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

void CEncoderDialog::BringToFront() { RestoreFromTray(); }

void CEncoderDialog::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag carrying URLs is accepted while idle; the file type is left to the controller.
  if (!encoding_ && event->mimeData()->hasUrls()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void CEncoderDialog::dropEvent(QDropEvent* event) {
  if (encoding_ || controller_ == nullptr || !event->mimeData()->hasUrls()) {
    event->ignore();
    return;
  }
  std::vector<std::string> paths;
  // URLs that are not local files become empty strings through toLocalFile and are passed on as
  // they are.
  for (const QUrl& url : event->mimeData()->urls()) paths.push_back(url.toLocalFile().toStdString());
  controller_->DropFiles(paths);
  event->acceptProposedAction();
}

}  // namespace vantrel
