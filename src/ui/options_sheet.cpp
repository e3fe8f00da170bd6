/*
 * Builds the settings dialog as a tab widget holding four option pages that share one context: the
 * live settings, the apply callback and the dialog hooks. The controller constructor delegates to
 * the general one, wrapping the controller's settings, apply handler, device list and host
 * address. BuildPages deletes any existing pages and builds new ones from the live settings. The
 * Destination Server page reports each method change through RelayMethod, which passes values
 * derived from the method to the Stream Description and Metadata pages. Rebuild keeps the same
 * window, so only the pages are replaced.
 */
#include "ui/options_sheet.hpp"

#include <QFileDialog>
#include <QMessageBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/encoder_controller.hpp"
#include "app/host_address.hpp"
#include "app/options_rules.hpp"
#include "ui/general_option_page.hpp"
#include "ui/metadata_option_page.hpp"
#include "ui/server_option_page.hpp"
#include "ui/stream_desc_option_page.hpp"

namespace vantrel {

COptionsSheet::COptionsSheet(EncoderController& controller, QWidget* owner)
    : COptionsSheet(
          controller.Settings(), [&controller](int pageCode) { controller.OnOptionsApplied(pageCode); }, owner,
          Sources{[&controller] { return controller.CaptureDevices(); },
                  [&controller] { return controller.HostAddress(); }}) {}

COptionsSheet::COptionsSheet(LiveSettings& settings, ApplyHandler onApplied, QWidget* owner, Sources sources)
    : QDialog(owner),
      settings_(settings),
      onApplied_(std::move(onApplied)),
      context_{settings_,
               [this](int pageCode) {
                 // The notice is forwarded only when a handler was given, so a sheet built with an
                 // empty ApplyHandler still works.
                 if (onApplied_) onApplied_(pageCode);
               },
               dialogs_},
      hostAddress_(sources.hostAddress ? std::move(sources.hostAddress) : &FirstIpv4Address),
      devices_(sources.devices ? std::move(sources.devices) : &ListCaptureDevices),
      tabs_(new QTabWidget(this)) {
  setWindowTitle(QStringLiteral("Vantrel-PC Settings"));
  // Modeless, so show() returns at once and the owner window stays usable while the sheet is open.
  setModal(false);
  setSizeGripEnabled(false);
  // Every tab stays readable: the sheet grows to fit the tab row rather
  // than scroll it.
  tabs_->setUsesScrollButtons(false);
  tabs_->setElideMode(Qt::ElideNone);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
  // The hooks are installed before the pages are built, so any page that reaches them while it is
  // being constructed finds them set.
  InstallDefaultDialogs();
  BuildPages();
}

COptionsSheet::~COptionsSheet() = default;

void COptionsSheet::InstallDefaultDialogs() {
  dialogs_.showMessage = [this](const QString& text, const QString& caption) {
    // The warning box is parented to the sheet and blocks until it is dismissed.
    QMessageBox::warning(this, caption, text);
  };
  dialogs_.runFileDialog = [](QFileDialog& dialog) {
    // Only the first selected file is returned; value(0) gives an empty string when the list is
    // empty.
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
  };
}

void COptionsSheet::Rebuild(bool show) {
  BuildPages();
  if (show) {
    this->show();
    raise();
    activateWindow();
  } else {
    hide();
  }
}

void COptionsSheet::BuildPages() {
  // Placement is the window's own and survives; only the pages are new.
  while (tabs_->count() > 0) {
    QWidget* page = tabs_->widget(0);
    tabs_->removeTab(0);
    // removeTab does not delete the widget, so the page is deleted here. The pointers below are
    // then cleared so none of them refers to a deleted page.
    delete page;
  }
  audio_ = nullptr;
  server_ = nullptr;
  streamDesc_ = nullptr;
  metadata_ = nullptr;

  // The relayed values start from the settings; the Stream Description and
  // Metadata pages take them from there.
  streamDesc_ = new CStreamDescOptionPage(context_);
  metadata_ = new CMetadataOptionPage(context_);
  server_ = new CServerOptionPage(
      context_, [this](int method) { RelayMethod(method); }, hostAddress_);
  // Built last: its initialisation sends the Audio apply notice.
  audio_ = new CGeneralOptionPage(context_, devices_());

  tabs_->addTab(audio_, tr("Audio"));
  tabs_->addTab(server_, tr("Destination Server"));
  tabs_->addTab(streamDesc_, tr("Stream Description"));
  tabs_->addTab(metadata_, tr("Metadata"));
  // Each rebuild starts on the Audio tab.
  tabs_->setCurrentIndex(0);
}

void COptionsSheet::SetTitleField(const QString& title) {
  // The pointer is null only while BuildPages is replacing the pages.
  if (streamDesc_ != nullptr) streamDesc_->SetTitle(title);
}

void COptionsSheet::RelayMethod(int method) {
  // RelayMethod dereferences both pointers without a check, which is why both pages are built
  // before the Server page. Metadata receives the allowed flag as 1 or 0.
  streamDesc_->SetRelayedMethod(RelayedMethodFor(method));
  metadata_->SetAllowed(MetadataAllowedFor(method) ? 1 : 0);
}

}  // namespace vantrel
