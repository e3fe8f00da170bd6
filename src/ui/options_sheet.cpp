#include "ui/options_sheet.hpp"

#include <QTabWidget>
#include <QVBoxLayout>

#include "app/encoder_controller.hpp"

namespace vantrel {

COptionsSheet::COptionsSheet(EncoderController& controller, QWidget* owner)
    : QDialog(owner), controller_(controller), tabs_(new QTabWidget(this)) {
  setWindowTitle(QStringLiteral("Vantrel-PC Settings"));
  setModal(false);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_);
}

COptionsSheet::~COptionsSheet() = default;

void COptionsSheet::SetTitleField(const QString& utf8Title) { (void)utf8Title; }

}  // namespace vantrel
