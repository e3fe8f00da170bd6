#pragma once

#include <functional>

#include "app/options_rules.hpp"
#include "ui/option_page.hpp"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace vantrel {

// The "Destination Server" page: stream method, address, credentials and
// the method-dependent fields. On every method change it tells the sheet
// the new method (`relay`), so the Stream Description and Metadata pages can
// follow. Main thread.
class CServerOptionPage : public COptionPage {
  Q_OBJECT

 public:
  using Relay = std::function<void(int method)>;
  // `localHostAddress` gives this machine's first IPv4 address (empty when
  // unknown); it is asked when the page opens.
  CServerOptionPage(OptionPageContext& context, Relay relay, std::function<std::string()> localHostAddress,
                    QWidget* parent = nullptr);

  const ServerPageState& State() const { return state_; }

 protected:
  void OnInitPage() override;
  void OnApply() override;

 private:
  void MethodChanged();
  void ShowValues();
  void ReadBack();

  Relay relay_;
  std::function<std::string()> localHostAddress_;
  ServerPageState state_;
  QComboBox* method_ = nullptr;
  QLineEdit* url_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* ttl_ = nullptr;
  QLineEdit* filename_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* website_ = nullptr;
  QLineEdit* tlsCaFile_ = nullptr;
  QLineEdit* tlsPin_ = nullptr;
  QCheckBox* directory_ = nullptr;
  QComboBox* payload_ = nullptr;
  QCheckBox* connect_ = nullptr;
};

}  // namespace vantrel
