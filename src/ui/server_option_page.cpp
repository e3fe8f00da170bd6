/*
 * Implements the Destination Server page: a grid of controls kept in step with a ServerPageState
 * built from the live settings. ShowValues writes the state into the controls under signal
 * blockers, and ReadBack copies the controls back into the state. Each method change reads back,
 * re-enables the fields for the new method, lets the rules adjust the state, relays the method to
 * the sheet and redisplays. Apply reads back and runs the apply check. Only when the check passes
 * does it write the settings and send the Server page notice.
 */
#include "ui/server_option_page.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "core/stream_method.hpp"
#include "settings/live_settings.hpp"

namespace vantrel {

namespace {

QLineEdit* MakeEdit(const char* name) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromLatin1(name));
  return edit;
}

void SetChecked(QCheckBox* box, int value) {
  // Signals are blocked so a programmatic change does not fire toggled and mark the page modified.
  const QSignalBlocker block(box);
  box->setChecked(value != 0);
}

}  // namespace

CServerOptionPage::CServerOptionPage(OptionPageContext& context, Relay relay,
                                     std::function<std::string()> localHostAddress, QWidget* parent)
    : COptionPage(context, parent),
      relay_(std::move(relay)),
      localHostAddress_(std::move(localHostAddress)),
      state_(ServerStateFrom(context.settings)) {
  method_ = new QComboBox;
  method_->setObjectName(QStringLiteral("methodList"));
  // The row index is the method number: ShowValues selects the row from the method, and ReadBack
  // takes the method from the selected row.
  for (const StreamMethodInfo& m : StreamMethods()) method_->addItem(QString::fromLatin1(m.listText));
  url_ = MakeEdit("urlEdit");
  port_ = MakeEdit("portEdit");
  port_->setMaximumWidth(70);
  ttl_ = MakeEdit("ttlEdit");
  ttl_->setMaximumWidth(70);
  filename_ = MakeEdit("filenameEdit");
  user_ = MakeEdit("userEdit");
  password_ = MakeEdit("passwordEdit");
  password_->setEchoMode(QLineEdit::Password);
  website_ = MakeEdit("websiteEdit");
  tlsCaFile_ = MakeEdit("tlsCaFileEdit");
  tlsCaFile_->setPlaceholderText(tr("PEM file, for an https:// URL"));
  tlsCaFile_->setToolTip(tr("Certificates to trust besides the system's, for a server without a public certificate"));
  tlsPin_ = MakeEdit("tlsPinEdit");
  tlsPin_->setPlaceholderText(tr("SHA-256 fingerprint, for an https:// URL"));
  tlsPin_->setToolTip(
      tr("The server certificate's SHA-256 fingerprint (openssl x509 -noout -fingerprint -sha256); "
         "that certificate alone is accepted"));
  directory_ = new QCheckBox(tr("Enable Stream Directory Listing"));
  directory_->setObjectName(QStringLiteral("directoryListingCheck"));
  payload_ = new QComboBox;
  payload_->setObjectName(QStringLiteral("payloadList"));
  connect_ = new QCheckBox(tr("Connect on Start"));
  connect_->setObjectName(QStringLiteral("connectOnStartCheck"));

  QGridLayout* g = Body();
  auto label = [](const QString& text, QWidget* buddy) {
    auto* l = new QLabel(text);
    l->setBuddy(buddy);
    return l;
  };
  g->addWidget(label(tr("Server"), method_), 0, 0);
  g->addWidget(method_, 0, 1, 1, 3);
  g->addWidget(label(tr("URL"), url_), 1, 0);
  g->addWidget(url_, 1, 1);
  g->addWidget(label(tr(":"), port_), 1, 2, Qt::AlignRight);
  g->addWidget(port_, 1, 3);
  g->addWidget(label(tr("Filename/\nMountpoint"), filename_), 2, 0);
  g->addWidget(filename_, 2, 1);
  g->addWidget(label(tr("TTL"), ttl_), 2, 2, Qt::AlignRight);
  g->addWidget(ttl_, 2, 3);
  g->addWidget(label(tr("User"), user_), 3, 0);
  g->addWidget(user_, 3, 1);
  g->addWidget(payload_, 3, 3);
  g->addWidget(label(tr("Password"), password_), 4, 0);
  g->addWidget(password_, 4, 1);
  g->addWidget(label(tr("Website URL"), website_), 5, 0);
  g->addWidget(website_, 5, 1, 1, 3);
  g->addWidget(label(tr("TLS CA File"), tlsCaFile_), 6, 0);
  g->addWidget(tlsCaFile_, 6, 1, 1, 3);
  g->addWidget(label(tr("TLS Pin"), tlsPin_), 7, 0);
  g->addWidget(tlsPin_, 7, 1, 1, 3);
  g->addWidget(directory_, 8, 0, 1, 4);
  g->addWidget(connect_, 9, 0, 1, 4);
  g->setColumnStretch(1, 1);

  connect(method_, &QComboBox::currentIndexChanged, this, [this] { MethodChanged(); });
  // textEdited fires only on typing, not on programmatic text changes, so only the operator's
  // edits mark the page modified.
  for (QLineEdit* edit : {url_, port_, filename_, user_, password_, website_, ttl_, tlsCaFile_, tlsPin_}) {
    connect(edit, &QLineEdit::textEdited, this, [this] { SetModified(true); });
  }
  for (QCheckBox* box : {directory_, connect_}) {
    connect(box, &QCheckBox::toggled, this, [this] { SetModified(true); });
  }
  connect(payload_, &QComboBox::currentIndexChanged, this, [this] { SetModified(true); });

  // The page starts modified; OnInitPage enables Apply from this flag.
  SetModified(true);
}

void CServerOptionPage::OnInitPage() {
  // The controls are filled before MethodChanged's ReadBack, which would otherwise read empty
  // controls into the state.
  ShowValues();
  {
    const QSignalBlocker block(payload_);
    // The payload list has the single entry MPEG. Signals are blocked so filling the list does not
    // mark the page modified.
    payload_->clear();
    payload_->addItem(QStringLiteral("MPEG"));
    payload_->setCurrentIndex(0);
  }
  // The URL as loaded is kept in rememberedUrl before any method change can alter values.url.
  state_.rememberedUrl = state_.values.url;
  // The local address is looked up once, on first show; without a lookup function the rules get an
  // empty string.
  state_.localAddress = LocalServerAddress(localHostAddress_ ? localHostAddress_() : std::string());
  MethodChanged();
  EnableApply(Modified());
}

void CServerOptionPage::MethodChanged() {
  // Reads the controls first, so edits made under the old method are carried into the state that
  // the rules adjust.
  ReadBack();
  const ServerFieldStates on = ServerFieldsFor(state_.values.method);
  filename_->setEnabled(on.filename);
  url_->setEnabled(on.url);
  port_->setEnabled(on.port);
  user_->setEnabled(on.user);
  password_->setEnabled(on.password);
  website_->setEnabled(on.websiteUrl);
  directory_->setEnabled(on.directoryListing);
  ttl_->setEnabled(on.ttl);
  payload_->setEnabled(on.payload);
  // TLS is for the methods that speak it (an https:// URL).
  tlsCaFile_->setEnabled(TlsFieldsFor(state_.values.method));
  tlsPin_->setEnabled(TlsFieldsFor(state_.values.method));
  // The rules may rewrite values for the new method; the ShowValues call below puts the result
  // into the controls.
  ServerMethodChanged(state_);
  // Tells the sheet, which updates the Stream Description and Metadata pages.
  if (relay_) relay_(state_.values.method);
  ShowValues();
  SetModified(true);
}

void CServerOptionPage::ShowValues() {
  const ServerPageValues& v = state_.values;
  {
    const QSignalBlocker block(method_);
    // Signals are blocked so setting the index does not re-enter MethodChanged.
    method_->setCurrentIndex(v.method);
  }
  ShowText(url_, v.url);
  ShowInt(port_, v.port);
  ShowInt(ttl_, v.ttl);
  ShowText(filename_, v.filename);
  ShowText(user_, v.user);
  ShowText(password_, v.password);
  ShowText(website_, v.websiteUrl);
  ShowText(tlsCaFile_, v.tlsCaFile);
  ShowText(tlsPin_, v.tlsPin);
  SetChecked(directory_, v.directoryListing);
  SetChecked(connect_, v.connectOnStart);
  const QSignalBlocker block(payload_);
  // A payload type beyond the list shows no selection (-1) rather than a wrong entry.
  payload_->setCurrentIndex(v.payloadType < payload_->count() ? v.payloadType : -1);
}

void CServerOptionPage::ReadBack() {
  ServerPageValues& v = state_.values;
  // A port or TTL that is not a number keeps its previous value. Report shows only the first bad
  // field, once all fields are read.
  FieldReader reader(Dialogs());
  v.method = method_->currentIndex();
  v.url = FieldText(url_);
  reader.Int(port_, v.port);
  // The TTL is also checked against its setting's range; an out-of-range number is still stored.
  reader.Int(ttl_, v.ttl, "TTL");
  v.filename = FieldText(filename_);
  v.user = FieldText(user_);
  v.password = FieldText(password_);
  v.websiteUrl = FieldText(website_);
  v.tlsCaFile = FieldText(tlsCaFile_);
  v.tlsPin = FieldText(tlsPin_);
  v.directoryListing = directory_->isChecked() ? 1 : 0;
  v.payloadType = payload_->currentIndex();
  v.connectOnStart = connect_->isChecked() ? 1 : 0;
  reader.Report();
}

void CServerOptionPage::OnApply() {
  ReadBack();
  // When either check fails, the settings are left untouched and no notice is sent.
  switch (CheckServerApply(state_.values)) {
    case ServerApplyCheck::MulticastPort:
      ShowMessage(QString::fromLatin1(kMulticastPortText), QString::fromLatin1(kMulticastPortCaption));
      // Puts the page's port value back into the field.
      ShowInt(port_, state_.values.port);
      return;
    case ServerApplyCheck::Ttl:
      // The field keeps what was typed; only the page value is reset.
      return;
    case ServerApplyCheck::Ok:
      break;
  }
  // The live settings are written only here.
  ApplyServerPage(Settings(), state_.values, state_.httpMode);
  SendApplyNotice(kServerPageCode);
  // The flag is cleared after the notice; the page stays unmodified until the next edit or method
  // change.
  SetModified(false);
}

}  // namespace vantrel
