/*
 * Builds the settings panel for each title source that needs one, and picks the panel for a source
 * number. Each panel lays its fields out in a grid whose last row stretches, so the fields stay at
 * the top of the frame. Fill shows the values with signals blocked. ReadBack writes the fields
 * into MetadataPanelValues, and number fields go through a FieldReader that keeps the first
 * complaint for the page to report. Edits made by the user, and a path chosen in the dialog, emit
 * Edited so the page can mark itself modified.
 */
#include "ui/metadata_child_page.hpp"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace vantrel {

namespace {

QLabel* Label(const QString& text, QWidget* buddy) {
  auto* l = new QLabel(text);
  // The buddy lets the label's mnemonic move the focus to the field.
  l->setBuddy(buddy);
  return l;
}

}  // namespace

QLineEdit* CMetadataChild::TrackedEdit(const char* objectName) {
  auto* edit = new QLineEdit;
  edit->setObjectName(QString::fromLatin1(objectName));
  // textEdited fires only on typing, not on setText, so filling a field never emits Edited.
  connect(edit, &QLineEdit::textEdited, this, &CMetadataChild::Edited);
  return edit;
}

// ---------------------------------------------------------------- File

CMetadataFileChild::CMetadataFileChild(OptionsDialogs& dialogs, QWidget* parent)
    : CMetadataChild(parent), dialogs_(dialogs) {
  auto* location = new QPushButton(tr("Location"));
  location->setObjectName(QStringLiteral("locationButton"));
  // Without autoDefault, Enter in a field does not press this button.
  location->setAutoDefault(false);
  pathText_ = new QLabel;
  pathText_->setObjectName(QStringLiteral("locationText"));
  pathText_->setWordWrap(true);
  // The path can be selected and copied, but it changes only through the dialog.
  pathText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* g = new QGridLayout(this);
  g->addWidget(location, 0, 0, Qt::AlignTop);
  g->addWidget(pathText_, 0, 1);
  g->setColumnStretch(1, 1);
  // The stretching empty row keeps the button and the path at the top.
  g->setRowStretch(1, 1);
  connect(location, &QPushButton::clicked, this, [this] { ChooseLocation(); });
}

void CMetadataFileChild::Fill(const MetadataPanelValues& values) {
  // path_ holds the value; the label only shows it.
  path_ = QString::fromStdU16String(values.fileLocation);
  pathText_->setText(path_);
}

void CMetadataFileChild::ReadBack(MetadataPanelValues& values, FieldReader&) const {
  // The path is copied as it is, with no check, so the reader is not used here.
  values.fileLocation = path_.toStdU16String();
}

void CMetadataFileChild::ChooseLocation() {
  // A save-type dialog, so a file that does not exist yet can be named; the
  // dialog itself creates nothing.
  QFileDialog dialog(this, tr("Location"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // A name typed without an extension gets .txt added.
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.setNameFilters({QString::fromLatin1(kMetadataFilesFilter), QString::fromLatin1(kAllFilesFilter)});
  if (!path_.isEmpty()) dialog.selectFile(path_);
  // The dialog runs through the injected function; when there is none, or it returns an empty
  // name, the path stays as it was.
  const QString chosen = dialogs_.runFileDialog ? dialogs_.runFileDialog(dialog) : QString();
  if (chosen.isEmpty()) return;
  path_ = chosen;
  pathText_->setText(path_);
  // The change did not come from a tracked edit, so Edited is emitted here.
  emit Edited();
}

// ---------------------------------------------------------------- Local broadcast

CMetadataBroadcastChild::CMetadataBroadcastChild(QWidget* parent) : CMetadataChild(parent) {
  channel_ = TrackedEdit("sourceChannelIdEdit");
  channel_->setMaximumWidth(70);
  auto* g = new QGridLayout(this);
  g->addWidget(Label(tr("Channel ID"), channel_), 0, 0);
  g->addWidget(channel_, 0, 1, Qt::AlignLeft);
  g->setColumnStretch(1, 1);
  g->setRowStretch(1, 1);
}

void CMetadataBroadcastChild::Fill(const MetadataPanelValues& values) { ShowInt(channel_, values.channelId); }

void CMetadataBroadcastChild::ReadBack(MetadataPanelValues& values, FieldReader& reader) const {
  // Bad text is noted by the reader under this setting name; the page reports it after reading.
  reader.Int(channel_, values.channelId, "Source Broadcast ID");
}

// ---------------------------------------------------------------- Serial

CMetadataSimianChild::CMetadataSimianChild(QWidget* parent) : CMetadataChild(parent) {
  port_ = TrackedEdit("comPortEdit");
  port_->setMaximumWidth(70);
  auto* help = new QLabel(
      QStringLiteral("String Format:\n     FIELD=value\n     Delimiter = ^\nExample:\n     ARTIST=artist^TITLE=title"));
  help->setObjectName(QStringLiteral("formatHelpText"));
  auto* g = new QGridLayout(this);
  g->addWidget(Label(tr("COM"), port_), 0, 0);
  g->addWidget(port_, 0, 1, Qt::AlignLeft);
  g->addWidget(help, 1, 0, 1, 2);
  g->setColumnStretch(1, 1);
  // Row 2 stretches below the help text.
  g->setRowStretch(2, 1);
}

void CMetadataSimianChild::Fill(const MetadataPanelValues& values) { ShowInt(port_, values.comPort); }

void CMetadataSimianChild::ReadBack(MetadataPanelValues& values, FieldReader& reader) const {
  reader.Int(port_, values.comPort, "Com Port");
}

// ---------------------------------------------------------------- OtsDJ

CMetadataOtsdjChild::CMetadataOtsdjChild(QWidget* parent) : CMetadataChild(parent) {
  server_ = TrackedEdit("otsdjServerEdit");
  port_ = TrackedEdit("otsdjPortEdit");
  port_->setMaximumWidth(70);
  auto* g = new QGridLayout(this);
  g->addWidget(Label(tr("Server"), server_), 0, 0);
  g->addWidget(server_, 0, 1);
  g->addWidget(Label(tr("Port"), port_), 1, 0);
  g->addWidget(port_, 1, 1, Qt::AlignLeft);
  g->setColumnStretch(1, 1);
  g->setRowStretch(2, 1);
}

void CMetadataOtsdjChild::Fill(const MetadataPanelValues& values) {
  ShowText(server_, values.otsdjServer);
  ShowInt(port_, values.otsdjPort);
}

void CMetadataOtsdjChild::ReadBack(MetadataPanelValues& values, FieldReader& reader) const {
  values.otsdjServer = FieldText(server_);
  // The port is read with the plain integer check and no setting name.
  reader.Int(port_, values.otsdjPort);
}

// ---------------------------------------------------------------- NexGen TCP

CMetadataNexgenChild::CMetadataNexgenChild(QWidget* parent) : CMetadataChild(parent) {
  port_ = TrackedEdit("nexgenPortEdit");
  port_->setMaximumWidth(70);
  clientIp_ = TrackedEdit("nexgenClientIpEdit");
  // Up to four numbers of up to three digits, as an address control takes them.
  clientIp_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("^\\d{0,3}(\\.\\d{0,3}){0,3}$")), clientIp_));
  clientIp_->setMaximumWidth(140);
  bindAddress_ = TrackedEdit("nexgenBindAddressEdit");
  bindAddress_->setValidator(new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("^\\d{0,3}(\\.\\d{0,3}){0,3}$")), bindAddress_));
  bindAddress_->setMaximumWidth(140);
  bindAddress_->setToolTip(tr("The local address to listen on; 0.0.0.0 listens on every address"));
  auto* g = new QGridLayout(this);
  g->addWidget(Label(tr("Vantrel-PC Server Port:"), port_), 0, 0);
  g->addWidget(port_, 0, 1, Qt::AlignLeft);
  g->addWidget(Label(tr("NexGen Client IP (Authentication):"), clientIp_), 1, 0);
  g->addWidget(clientIp_, 1, 1, Qt::AlignLeft);
  g->addWidget(Label(tr("Listen on Address:"), bindAddress_), 2, 0);
  g->addWidget(bindAddress_, 2, 1, Qt::AlignLeft);
  g->setColumnStretch(1, 1);
  g->setRowStretch(3, 1);
}

void CMetadataNexgenChild::Fill(const MetadataPanelValues& values) {
  ShowInt(port_, values.nexgenServerPort);
  // The stored client address is shown as dotted text.
  ShowText(clientIp_, Ipv4Text(values.nexgenClientIp));
  ShowText(bindAddress_, values.nexgenBindAddress);
}

void CMetadataNexgenChild::ReadBack(MetadataPanelValues& values, FieldReader& reader) const {
  reader.Int(port_, values.nexgenServerPort, "Nexgen Server Port");
  // A part above 255 cannot be an address: the previous one stays.
  if (const auto ip = ParseIpv4(FieldText(clientIp_))) values.nexgenClientIp = *ip;
  // Likewise for the listening address; empty means every address.
  const std::u16string bind = FieldText(bindAddress_);
  if (bind.empty()) {
    values.nexgenBindAddress = u"0.0.0.0";
  } else if (ParseIpv4(bind)) {
    values.nexgenBindAddress = bind;
  }
}

// The panel is owned by `parent`. A source mapped to None gets no panel, and the page then shows
// its no-information text in the empty frame.
CMetadataChild* CreateMetadataChild(int source, OptionsDialogs& dialogs, QWidget* parent) {
  switch (MetadataPanelFor(source)) {
    case MetadataPanel::File:
      return new CMetadataFileChild(dialogs, parent);
    case MetadataPanel::Broadcast:
      return new CMetadataBroadcastChild(parent);
    case MetadataPanel::Simian:
      return new CMetadataSimianChild(parent);
    case MetadataPanel::Otsdj:
      return new CMetadataOtsdjChild(parent);
    case MetadataPanel::Nexgen:
      return new CMetadataNexgenChild(parent);
    case MetadataPanel::None:
      break;
  }
  return nullptr;
}

}  // namespace vantrel
