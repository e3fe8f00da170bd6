#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "app/capture_device_cache.hpp"
#include "ui/option_page.hpp"

class QTabWidget;

namespace vantrel {

class EncoderController;
struct LiveSettings;
class CGeneralOptionPage;
class CServerOptionPage;
class CStreamDescOptionPage;
class CMetadataOptionPage;

// The modeless settings sheet "Vantrel-PC Settings" with the pages Audio,
// Destination Server, Stream Description and Metadata. Each page edits the
// live settings through its own Apply button; applying writes the settings
// at once and then tells the controller (OnOptionsApplied with the page
// code). The pages never touch a running session. Main thread only.
class COptionsSheet : public QDialog {
  Q_OBJECT

 public:
  // Called after a page has written its values into the live settings.
  using ApplyHandler = std::function<void(int pageCode)>;

  // The program's sheet: edits controller.Settings() and reports each apply
  // to controller.OnOptionsApplied. Constructing it builds the pages from
  // the live settings, hidden, which sends the Audio apply notice (code 0)
  // before the constructor returns.
  COptionsSheet(EncoderController& controller, QWidget* owner);
  // Where the Audio page gets its device list and the Destination Server
  // page this machine's address; empty members mean the real ones
  // (ListCaptureDevices, FirstIpv4Address). The program's sheet takes the
  // controller's list, gathered off the UI thread.
  struct Sources {
    std::function<std::vector<CaptureDeviceInfo>()> devices;
    std::function<std::string()> hostAddress;
  };
  // The same sheet over any live settings (used by tests and tools).
  COptionsSheet(LiveSettings& settings, ApplyHandler onApplied, QWidget* owner, Sources sources = {});
  ~COptionsSheet() override;

  // After every load: fresh pages from the live settings (the Audio page
  // hands the selection texts and the capture device over at once, through
  // the Audio apply notice), first page current, window placement kept.
  // `show` opens the sheet; otherwise it is left hidden.
  void Rebuild(bool show);
  // The Stream Description page's title follows published titles.
  void SetTitleField(const QString& title);

  // Message boxes and the file dialog go through these hooks; tests replace
  // them to capture what would be shown.
  OptionsDialogs& Dialogs() { return dialogs_; }

 private:
  void BuildPages();
  void RelayMethod(int method);
  void InstallDefaultDialogs();

  LiveSettings& settings_;
  ApplyHandler onApplied_;
  OptionsDialogs dialogs_;
  OptionPageContext context_;
  std::function<std::string()> hostAddress_;
  std::function<std::vector<CaptureDeviceInfo>()> devices_;
  QTabWidget* tabs_ = nullptr;
  CGeneralOptionPage* audio_ = nullptr;
  CServerOptionPage* server_ = nullptr;
  CStreamDescOptionPage* streamDesc_ = nullptr;
  CMetadataOptionPage* metadata_ = nullptr;
};

}  // namespace vantrel
