#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

class QFileDialog;
class QGridLayout;
class QLineEdit;
class QPushButton;

namespace vantrel {

struct LiveSettings;

// What the pages would otherwise block on: message boxes and the file
// dialog of the metadata file panel. The sheet installs defaults that show
// the real thing; tests replace them to capture the text instead.
struct OptionsDialogs {
  // A warning box with an OK button.
  std::function<void(const QString& text, const QString& caption)> showMessage;
  // Runs the prepared dialog; the chosen path, or empty when cancelled.
  std::function<QString(QFileDialog& dialog)> runFileDialog;
};

// What every page is given by the sheet: the live settings it edits, the
// apply notice (the page has already written the settings when it is sent)
// and the dialog hooks.
struct OptionPageContext {
  LiveSettings& settings;
  std::function<void(int pageCode)> applied;
  OptionsDialogs& dialogs;
};

// Caption of the field-check messages.
inline constexpr const char* kFieldCheckCaption = "Vantrel-PC SE";

// Reads integer fields back and reports the first bad one in a message box,
// as a dialog's data exchange does. A field that is not a number keeps its
// old value; a number outside the range is stored anyway.
class FieldReader {
 public:
  explicit FieldReader(OptionsDialogs& dialogs) : dialogs_(dialogs) {}
  void Int(const QLineEdit* edit, int& value);
  // Checked against the range of the setting's row.
  void Int(const QLineEdit* edit, int& value, const char* settingName);
  // Shows the first message, if any; true when every field was fine.
  bool Report();

 private:
  void Note(const std::string& message);
  OptionsDialogs& dialogs_;
  QString first_;
};

// Base of the four option pages: the page's own Apply button and modified
// flag, and the first-show initialisation of a property page. Main thread.
class COptionPage : public QWidget {
  Q_OBJECT

 public:
  COptionPage(OptionPageContext& context, QWidget* parent = nullptr);

  bool Modified() const { return modified_; }
  bool Initialised() const { return initialised_; }
  QPushButton* ApplyButton() const { return apply_; }

 protected:
  // The first time the page is shown.
  virtual void OnInitPage() {}
  // Every later time it becomes visible again.
  virtual void OnSetActive() {}
  virtual void OnApply() = 0;

  void SetModified(bool on);
  void EnableApply(bool on);
  void SendApplyNotice(int pageCode);
  void ShowMessage(const QString& text, const QString& caption);
  // Runs the first-show initialisation now (the Audio page is initialised
  // when the sheet is built, shown or not).
  void InitNow();

  // The area above the Apply row, for the page's own controls.
  QGridLayout* Body() const { return body_; }
  LiveSettings& Settings() const { return context_.settings; }
  OptionsDialogs& Dialogs() const { return context_.dialogs; }

  void showEvent(QShowEvent* event) override;

 private:
  OptionPageContext& context_;
  QGridLayout* body_ = nullptr;
  QPushButton* apply_ = nullptr;
  bool modified_ = false;
  bool initialised_ = false;
};

// Sets a line edit's text without it counting as the operator's edit.
void ShowText(QLineEdit* edit, const std::u16string& text);
void ShowInt(QLineEdit* edit, int value);
std::u16string FieldText(const QLineEdit* edit);

}  // namespace vantrel
