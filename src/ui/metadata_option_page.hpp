#pragma once

#include "app/options_rules.hpp"
#include "ui/option_page.hpp"

class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLineEdit;

namespace vantrel {

class CMetadataChild;

// The "Metadata" page: the title source with its panel, and the local
// broadcast of titles to other copies. It is editable only while the
// Destination Server page has an HTTP-family method (the allowed flag the
// sheet relays). Main thread.
class CMetadataOptionPage : public COptionPage {
  Q_OBJECT

 public:
  explicit CMetadataOptionPage(OptionPageContext& context, QWidget* parent = nullptr);

  // The sheet's relay; takes effect the next time the page is shown.
  void SetAllowed(int allowed) { values_.allowed = allowed; }
  const MetadataPageValues& Values() const { return values_; }
  CMetadataChild* Panel() const { return panel_; }

 protected:
  void OnInitPage() override;
  void OnSetActive() override;
  void OnApply() override;

 private:
  void BuildPanel();
  void ApplyAllowedState();
  void SetBroadcastFieldsEnabled(bool on);
  void Changed();
  void ShowValues();
  void ReadBack();

  MetadataPageValues values_;
  int panelType_ = -1;
  CMetadataChild* panel_ = nullptr;
  QCheckBox* enable_ = nullptr;
  QComboBox* source_ = nullptr;
  QFrame* frame_ = nullptr;
  QGridLayout* frameLayout_ = nullptr;
  QLabel* noInformation_ = nullptr;
  QCheckBox* localBroadcast_ = nullptr;
  QLabel* channelLabel_ = nullptr;
  QLineEdit* channelId_ = nullptr;
};

}  // namespace vantrel
