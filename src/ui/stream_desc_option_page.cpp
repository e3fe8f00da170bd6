/*
 * Implements the Stream Description page: four text fields for name, description, title and genre,
 * backed by values read from the live settings. The title can be pushed in from outside. Which
 * fields are enabled follows the stream method relayed from the Destination Server page. Apply
 * copies all four fields back and writes them to the settings.
 */
#include "ui/stream_desc_option_page.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "settings/live_settings.hpp"

namespace vantrel {

CStreamDescOptionPage::CStreamDescOptionPage(OptionPageContext& context, QWidget* parent)
    : COptionPage(context, parent),
      values_(StreamDescValuesFrom(context.settings)),
      relayedMethod_(context.settings.streamMethod) {
  // Each row pairs a label with the member to fill, so the loop creates the edit and stores it in
  // that member; names[] is indexed by the same row.
  const std::pair<const char*, QLineEdit**> rows[] = {
      {"Name", &name_}, {"Description", &description_}, {"Title", &title_}, {"Genre", &genre_}};
  const char* const names[] = {"nameEdit", "descriptionEdit", "titleEdit", "genreEdit"};
  int row = 0;
  for (const auto& [text, edit] : rows) {
    *edit = new QLineEdit;
    (*edit)->setObjectName(QString::fromLatin1(names[row]));
    auto* label = new QLabel(tr(text));
    label->setBuddy(*edit);
    Body()->addWidget(label, row, 0);
    Body()->addWidget(*edit, row, 1);
    connect(*edit, &QLineEdit::textEdited, this, [this] { SetModified(true); });
    ++row;
  }
  Body()->setColumnStretch(1, 1);
}

void CStreamDescOptionPage::SetTitle(const QString& title) {
  values_.title = title.toStdU16String();
  // The title is written straight into the field only when the page is initialised and hidden.
  // While the page is visible it is marked pending and shown at the next OnSetActive. Before
  // initialisation, OnInitPage's ShowValues shows it from values_.
  if (Initialised() && !isVisible()) {
    ShowText(title_, values_.title);
  } else {
    titlePending_ = Initialised();
  }
}

void CStreamDescOptionPage::OnInitPage() {
  ShowValues();
  ApplyEnabledFields();
  // Apply starts enabled on this page whether or not anything was edited.
  EnableApply(true);
}

void CStreamDescOptionPage::OnSetActive() {
  if (titlePending_) ShowText(title_, values_.title);
  titlePending_ = false;
  ApplyEnabledFields();
}

void CStreamDescOptionPage::ShowValues() {
  ShowText(name_, values_.name);
  ShowText(description_, values_.description);
  ShowText(title_, values_.title);
  ShowText(genre_, values_.genre);
}

void CStreamDescOptionPage::ApplyEnabledFields() {
  const auto on = StreamDescFieldsFor(relayedMethod_);
  if (!on) return;  // Ultravox 3 leaves the fields as the previous method set them
  name_->setEnabled((*on)[0]);
  description_->setEnabled((*on)[1]);
  title_->setEnabled((*on)[2]);
  genre_->setEnabled((*on)[3]);
}

void CStreamDescOptionPage::OnApply() {
  values_.name = FieldText(name_);
  values_.description = FieldText(description_);
  // The title is read from the field, so a pushed title that is still pending is replaced by the
  // field's text.
  values_.title = FieldText(title_);
  values_.genre = FieldText(genre_);
  ApplyStreamDescPage(Settings(), values_);
  SendApplyNotice(kStreamDescPageCode);
  SetModified(false);
}

}  // namespace vantrel
