/*
 * The base of the option pages, plus helpers for line edits. FieldReader parses number fields,
 * keeps only the first complaint and shows it once through the dialogs callback. COptionPage puts
 * a body grid above a right-aligned Apply button and keeps the modified flag. It forwards apply
 * notices and messages through the context's callbacks. It runs OnInitPage on the first
 * non-spontaneous show and OnSetActive on each later one. ShowText and ShowInt set a field's text
 * with its signals blocked.
 */
#include "ui/option_page.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/options_rules.hpp"

namespace vantrel {

void FieldReader::Int(const QLineEdit* edit, int& value) { Note(ReadIntField(FieldText(edit), value).message); }

void FieldReader::Int(const QLineEdit* edit, int& value, const char* settingName) {
  Note(ReadSettingField(FieldText(edit), value, settingName).message);
}

void FieldReader::Note(const std::string& message) {
  // Only the first message is kept; later ones are dropped until Report.
  if (first_.isEmpty() && !message.empty()) first_ = QString::fromStdString(message);
}

// Returns true when nothing was noted. Otherwise it shows the message, when a message function is
// set, and clears it so the reader can be used again.
bool FieldReader::Report() {
  if (first_.isEmpty()) return true;
  if (dialogs_.showMessage) dialogs_.showMessage(first_, QString::fromLatin1(kFieldCheckCaption));
  first_.clear();
  return false;
}

COptionPage::COptionPage(OptionPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context), body_(new QGridLayout), apply_(new QPushButton(tr("Apply"))) {
  apply_->setObjectName(QStringLiteral("applyButton"));
  apply_->setAutoDefault(false);
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(body_);
  outer->addStretch(1);
  auto* applyRow = new QHBoxLayout;
  applyRow->addStretch(1);
  applyRow->addWidget(apply_);
  outer->addLayout(applyRow);
  // Apply stays off until a page marks itself modified.
  apply_->setEnabled(false);
  connect(apply_, &QPushButton::clicked, this, [this] { OnApply(); });
}

void COptionPage::SetModified(bool on) {
  modified_ = on;
  apply_->setEnabled(on);
}

// Unlike SetModified, this leaves the flag alone, so a page can stay modified while the button is
// off.
void COptionPage::EnableApply(bool on) { apply_->setEnabled(on); }

void COptionPage::SendApplyNotice(int pageCode) {
  if (context_.applied) context_.applied(pageCode);
}

void COptionPage::ShowMessage(const QString& text, const QString& caption) {
  if (context_.dialogs.showMessage) context_.dialogs.showMessage(text, caption);
}

void COptionPage::InitNow() {
  // OnInitPage runs only once, whether InitNow is reached from the first show or called directly.
  if (initialised_) return;
  initialised_ = true;
  OnInitPage();
}

void COptionPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;  // the window came back, the page did not change
  if (!initialised_) {
    InitNow();
  } else {
    OnSetActive();
  }
}

void ShowText(QLineEdit* edit, const std::u16string& text) {
  // Blocking keeps programmatic text from firing the field's change signals.
  const QSignalBlocker block(edit);
  edit->setText(QString::fromStdU16String(text));
}

void ShowInt(QLineEdit* edit, int value) {
  const QSignalBlocker block(edit);
  edit->setText(QString::number(value));
}

std::u16string FieldText(const QLineEdit* edit) { return edit->text().toStdU16String(); }

}  // namespace vantrel
