#pragma once

#include <QDialog>
#include <QString>

class QTabWidget;

namespace vantrel {

class EncoderController;

// The modeless settings sheet: four pages (Audio, Destination Server, Stream
// Description, Metadata), each editing a copy of the live settings and
// writing it back with its own Apply button. Main thread only.
class COptionsSheet : public QDialog {
  Q_OBJECT

 public:
  COptionsSheet(EncoderController& controller, QWidget* owner);
  ~COptionsSheet() override;

  // The Stream Description page's title field follows published titles.
  void SetTitleField(const QString& utf8Title);

 private:
  EncoderController& controller_;
  QTabWidget* tabs_ = nullptr;
};

}  // namespace vantrel
