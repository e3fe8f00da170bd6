/*
 * The metadata options page. It keeps a MetadataPageValues copy of the settings, shows it in the
 * widgets with signals blocked, and reads the widgets back into it before each decision. Choosing
 * another source rebuilds the panel for that source inside the frame. The allowed flag relayed by
 * the sheet decides, through MetadataStatesFor, which controls are enabled and whether Apply can
 * be pressed. OnApply merges the panel's values, checks them, writes the settings and sends the
 * apply notice.
 */
#include "ui/metadata_option_page.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>

#include "core/title_source.hpp"
#include "settings/live_settings.hpp"
#include "ui/metadata_child_page.hpp"

namespace vantrel {

namespace {

void SetChecked(QCheckBox* box, int value) {
  // Blocking keeps a shown value from firing toggled, which would read back and mark the page
  // modified.
  const QSignalBlocker block(box);
  box->setChecked(value != 0);
}

}  // namespace

CMetadataOptionPage::CMetadataOptionPage(OptionPageContext& context, QWidget* parent)
    : COptionPage(context, parent), values_(MetadataValuesFrom(context.settings)) {
  enable_ = new QCheckBox(tr("Enable"));
  enable_->setObjectName(QStringLiteral("enableCheck"));
  source_ = new QComboBox;
  source_->setObjectName(QStringLiteral("sourceList"));
  // The rows are added in kTitleSources order, so a list index equals the source number kept in
  // values_.source.
  for (const TitleSourceRow& row : kTitleSources) source_->addItem(QString::fromLatin1(row.listText));

  frame_ = new QFrame;
  frame_->setObjectName(QStringLiteral("panelFrame"));
  frame_->setFrameShape(QFrame::StyledPanel);
  frame_->setMinimumHeight(140);
  frameLayout_ = new QGridLayout(frame_);
  noInformation_ = new QLabel(QString::fromLatin1(kNoInformationText));
  noInformation_->setObjectName(QStringLiteral("noInformationText"));
  noInformation_->setAlignment(Qt::AlignCenter);
  // The text lies under the panel area; a panel placed in the same cell
  // covers it, so it shows only when there is no panel.
  frameLayout_->addWidget(noInformation_, 0, 0);

  localBroadcast_ = new QCheckBox(tr("Enable Local Broadcast"));
  localBroadcast_->setObjectName(QStringLiteral("localBroadcastCheck"));
  channelId_ = new QLineEdit;
  channelId_->setObjectName(QStringLiteral("channelIdEdit"));
  channelId_->setMaximumWidth(70);
  channelLabel_ = new QLabel(tr("Channel ID"));
  channelLabel_->setBuddy(channelId_);

  QGridLayout* g = Body();
  g->addWidget(enable_, 0, 0);
  g->addWidget(source_, 0, 1, 1, 3);
  g->addWidget(frame_, 1, 0, 1, 4);
  g->addWidget(localBroadcast_, 2, 0, 1, 2);
  g->addWidget(channelLabel_, 2, 2, Qt::AlignRight);
  g->addWidget(channelId_, 2, 3);
  g->setColumnStretch(1, 1);

  // Rebuilding the panel starts with a read-back, so the newly chosen index becomes the source.
  connect(source_, &QComboBox::currentIndexChanged, this, [this] { BuildPanel(); });
  connect(enable_, &QCheckBox::toggled, this, [this] {
    // The read-back makes values_.enabled follow the box before Changed runs.
    ReadBack();
    Changed();
  });
  connect(localBroadcast_, &QCheckBox::toggled, this, [this] { Changed(); });
  connect(channelId_, &QLineEdit::textEdited, this, [this] { Changed(); });

  SetModified(true);
  // The page starts flagged modified with Apply off; the button state is settled by
  // ApplyAllowedState when the page is first shown.
  EnableApply(false);
}

void CMetadataOptionPage::OnInitPage() {
  // The stored values are shown first, then the panel for that source is built, then the allowed
  // state sets the controls.
  ShowValues();
  BuildPanel();
  ApplyAllowedState();
}

// SetAllowed only stores the flag, so every later showing applies it here.
void CMetadataOptionPage::OnSetActive() { ApplyAllowedState(); }

void CMetadataOptionPage::SetBroadcastFieldsEnabled(bool on) {
  channelId_->setEnabled(on);
  localBroadcast_->setEnabled(on);
  channelLabel_->setEnabled(on);
}

void CMetadataOptionPage::BuildPanel() {
  ReadBack();
  if (panel_ != nullptr) {
    // Deleting the widget also takes it out of the frame's layout.
    delete panel_;
    panel_ = nullptr;
  }
  // With the local-broadcast source the broadcast controls are disabled and the box is unchecked,
  // and MetadataSourceChosen is called with the values.
  if (values_.source != kLocalBroadcastSource) {
    SetBroadcastFieldsEnabled(true);
  } else {
    // Titles taken from a local broadcast must not be broadcast again.
    SetBroadcastFieldsEnabled(false);
    SetChecked(localBroadcast_, 0);
    MetadataSourceChosen(values_);
  }
  panel_ = CreateMetadataChild(values_.source, Dialogs(), frame_);
  if (panel_ != nullptr) {
    // A filled background makes the panel cover the no-information text in the same cell.
    panel_->setAutoFillBackground(true);
    panel_->Fill(MetadataPanelValuesFrom(values_));
    frameLayout_->addWidget(panel_, 0, 0);
    connect(panel_, &CMetadataChild::Edited, this, [this] { Changed(); });
    panel_->show();
  }
  // Records which panel is shown, so OnApply merges for that panel type.
  panelType_ = values_.source;
  // A second read-back picks up the broadcast box that may just have been unchecked.
  ReadBack();
  if (values_.allowed != 0) {
    SetModified(true);
  } else {
    // Not allowed: Apply goes off while the modified flag stays as it was.
    EnableApply(false);
  }
}

void CMetadataOptionPage::ApplyAllowedState() {
  // The flag is read before MetadataEnforceAllowed is given values_; when the page was not
  // allowed, ShowValues puts the enforced values back into the widgets.
  const bool allowed = values_.allowed != 0;
  MetadataEnforceAllowed(values_);
  const MetadataControlStates on = MetadataStatesFor(values_, Modified());
  enable_->setEnabled(on.enableBox);
  source_->setEnabled(on.sourceList);
  channelId_->setEnabled(on.channelId);
  localBroadcast_->setEnabled(on.localBroadcast);
  channelLabel_->setEnabled(on.channelLabel);
  // The panel is only hidden or shown here, never rebuilt.
  if (panel_ != nullptr) panel_->setVisible(on.panelVisible);
  EnableApply(on.apply);
  if (!allowed) ShowValues();
}

void CMetadataOptionPage::Changed() {
  // The modified flag is kept even while metadata is not allowed, so Apply
  // comes back when an HTTP method is chosen again.
  SetModified(true);
  if (values_.allowed == 0) EnableApply(false);
}

void CMetadataOptionPage::ShowValues() {
  SetChecked(enable_, values_.enabled);
  {
    // Blocking keeps setting the index from rebuilding the panel.
    const QSignalBlocker block(source_);
    source_->setCurrentIndex(values_.source);
  }
  SetChecked(localBroadcast_, values_.localBroadcast);
  ShowInt(channelId_, values_.broadcastId);
}

void CMetadataOptionPage::ReadBack() {
  FieldReader reader(Dialogs());
  values_.enabled = enable_->isChecked() ? 1 : 0;
  values_.source = source_->currentIndex();
  values_.localBroadcast = localBroadcast_->isChecked() ? 1 : 0;
  reader.Int(channelId_, values_.broadcastId, "Boardcast ID");
  // Only the first bad entry is shown, in one message.
  reader.Report();
}

void CMetadataOptionPage::OnApply() {
  ReadBack();
  // The panel values start from the page's values, so fields the panel does not cover keep theirs.
  MetadataPanelValues panelValues = MetadataPanelValuesFrom(values_);
  if (panel_ != nullptr) {
    FieldReader reader(Dialogs());
    panel_->ReadBack(panelValues, reader);
    reader.Report();
  }
  switch (MergeMetadataPanel(values_, MetadataPanelFor(panelType_), panelValues)) {
    case MetadataApplyCheck::NoFileLocation:
      ShowMessage(QString::fromLatin1(kFileLocationText), QString::fromLatin1(kWarningCaption));
      return;
    case MetadataApplyCheck::ChannelIdRange:
      // Nothing is saved, and the page stays modified.
      return;
    case MetadataApplyCheck::Ok:
      break;
  }
  ApplyMetadataPage(Settings(), values_);
  SendApplyNotice(kMetadataPageCode);
  // SetModified(false) is reached only after the settings are written and the notice sent.
  SetModified(false);
}

}  // namespace vantrel
