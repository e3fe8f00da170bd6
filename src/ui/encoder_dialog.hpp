#pragma once

#include <QDialog>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>
#include <string>
#include <vector>

#include "app/front_panel.hpp"
#include "ui/options_sheet.hpp"

class QAction;
class QMenuBar;
class QWidget;

namespace vantrel {

class CAudioModeDisplay;
class CBitmapButton;
class CMainDisplay;
class CMeter;
class CServerDisplay;
class CServerURLDisplay;
class CStaticText;
class CStatusDisplay;
class CTimeDisplay;
class EncoderController;

// The main window: the front panel with its displays and meters, the Encode,
// Stop and Settings buttons, the menu, the tray icon, dropped settings files
// and the keyboard rules. Every decision is the controller's; the window only
// forwards commands and draws what the controller tells it (FrontPanel).
// Main thread only.
class CEncoderDialog : public QDialog, public FrontPanel {
  // No Q_OBJECT: the window has no signals or slots of its own.

 public:
  static constexpr const char* kTitle = "Vantrel-PC SE";
  static constexpr const char* kFileFilter = "Vantrel-PC SE Setting Files (*.vtlses)";
  // Size of the main dialog in dialog units.
  static constexpr int kDialogWidthDlu = 253;
  static constexpr int kDialogHeightDlu = 132;

  explicit CEncoderDialog(QWidget* parent = nullptr);
  ~CEncoderDialog() override;

  // Must be called once, before the window is shown.
  void SetController(EncoderController* controller);

  // The shutdown sequence: stop, destroy the options sheet, save the store
  // (when start-up completed), remove the tray icon. Runs once; closing the
  // window runs it too.
  void Shutdown();

  // Another copy asks this one to come to the front (and out of the tray).
  void BringToFront();

  // FrontPanel
  void ShowStatusLine(const std::string& text, TextColour colour) override;
  void SetScrolling(bool on) override;
  void ShowTime(const std::string& text, TextColour colour) override;
  void SetAudioMode(int bitrate, int codec, bool voice, int sampleRate, int channelMode) override;
  void SetServer(int method, bool latm) override;
  void SetStreamAddress(const std::string& text) override;
  void SetMeters(int leftLevel, int leftPeak, int rightLevel, int rightPeak) override;
  void ShowMessage(const std::string& text) override;
  void SetEncodingState(bool encoding) override;
  void SetTrayTip(const std::string& tip) override;
  void SetTitleField(const std::string& title) override;
  void RebuildOptionsSheet(bool show) override;
  void HideOptionsSheet() override;

  // Commands (menu, buttons, keys).
  void OnEncode();
  void OnStop();
  void OnSettings();
  void OnLoadSettings();
  void OnSaveSettings();
  void OnHelpContent();
  void OnAbout();
  void OnExit();
  // A settings file handed over by another copy.
  void OnHandOver(const QString& path);

  // Pixels for a dialog-unit rectangle, measured from the dialog font.
  QRect DluRect(int x, int y, int w, int h) const;
  static QString AboutText();
  static QString HelpText();

  // The parts, for tests and the screenshot.
  CStatusDisplay* StatusDisplay() const { return status_; }
  CTimeDisplay* TimeDisplay() const { return time_; }
  CAudioModeDisplay* AudioModeDisplay() const { return audio_; }
  CServerDisplay* ServerDisplay() const { return server_; }
  CServerURLDisplay* ServerUrlDisplay() const { return url_; }
  CMeter* LeftMeter() const { return leftMeter_; }
  CMeter* RightMeter() const { return rightMeter_; }
  CBitmapButton* EncodeButton() const { return encodeButton_; }
  CBitmapButton* StopButton() const { return stopButton_; }
  CBitmapButton* SettingsButton() const { return settingsButton_; }
  QAction* LoadSettingsAction() const { return loadAction_; }
  QAction* SettingsAction() const { return settingsAction_; }
  COptionsSheet* OptionsSheet() const { return sheet_; }
  bool TrayIconShown() const { return tray_ != nullptr && tray_->isVisible(); }
  QString TrayTip() const { return trayTip_; }
  QWidget* FrontArea() const { return front_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void reject() override;

  // Whether a system tray exists to minimise into.
  virtual bool TrayAvailable() const;
  void OnTrayActivated(QSystemTrayIcon::ActivationReason reason);
  void MinimiseToTray();
  void RestoreFromTray();

 private:
  void BuildMenu(QMenuBar* bar);
  void BuildFrontPanel();
  // The file dialogs; non-native so they behave the same everywhere.
  QString AskFile(bool save);

  EncoderController* controller_ = nullptr;
  QWidget* front_ = nullptr;
  CMainDisplay* panel_ = nullptr;
  CTimeDisplay* time_ = nullptr;
  CAudioModeDisplay* audio_ = nullptr;
  CStatusDisplay* status_ = nullptr;
  CServerDisplay* server_ = nullptr;
  CServerURLDisplay* url_ = nullptr;
  CMeter* leftMeter_ = nullptr;
  CMeter* rightMeter_ = nullptr;
  CStaticText* leftLabel_ = nullptr;
  CStaticText* rightLabel_ = nullptr;
  CBitmapButton* encodeButton_ = nullptr;
  CBitmapButton* stopButton_ = nullptr;
  CBitmapButton* settingsButton_ = nullptr;
  QAction* loadAction_ = nullptr;
  QAction* saveAction_ = nullptr;
  QAction* settingsAction_ = nullptr;
  QPointer<COptionsSheet> sheet_;
  QSystemTrayIcon* tray_ = nullptr;
  QString trayTip_ = QString::fromLatin1(kTitle);
  bool encoding_ = false;
  bool shutDown_ = false;
};

}  // namespace vantrel
