#pragma once

#include "app/options_rules.hpp"
#include "ui/option_page.hpp"

class QLineEdit;

namespace vantrel {

// The "Stream Description" page: name, description, title and genre
// announced with the stream. Which fields are open depends on the method
// the Destination Server page relays. Main thread.
class CStreamDescOptionPage : public COptionPage {
  Q_OBJECT

 public:
  explicit CStreamDescOptionPage(OptionPageContext& context, QWidget* parent = nullptr);

  // The sheet's relay; takes effect the next time the page is shown.
  void SetRelayedMethod(int method) { relayedMethod_ = method; }
  int RelayedMethod() const { return relayedMethod_; }
  // A title published while the program runs replaces the page's title;
  // an open page shows it when it next becomes active.
  void SetTitle(const QString& title);

 protected:
  void OnInitPage() override;
  void OnSetActive() override;
  void OnApply() override;

 private:
  void ShowValues();
  void ApplyEnabledFields();

  StreamDescValues values_;
  int relayedMethod_ = 0;
  bool titlePending_ = false;
  QLineEdit* name_ = nullptr;
  QLineEdit* description_ = nullptr;
  QLineEdit* title_ = nullptr;
  QLineEdit* genre_ = nullptr;
};

}  // namespace vantrel
