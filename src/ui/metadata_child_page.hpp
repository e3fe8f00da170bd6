#pragma once

#include <QWidget>

#include "app/options_rules.hpp"
#include "ui/option_page.hpp"

class QLabel;
class QLineEdit;

namespace vantrel {

// The small caption-less panels the Metadata page places in its panel frame,
// one per title source that needs settings. Each is filled from the page's
// values when created and read back on Apply; every edit emits `Edited`.
// Main thread.
class CMetadataChild : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  virtual void Fill(const MetadataPanelValues& values) = 0;
  virtual void ReadBack(MetadataPanelValues& values, FieldReader& reader) const = 0;

 signals:
  void Edited();

 protected:
  // Connects an edit's changes to Edited().
  QLineEdit* TrackedEdit(const char* objectName);
};

// Source "File": the "Location" button and the chosen path.
class CMetadataFileChild : public CMetadataChild {
  Q_OBJECT

 public:
  CMetadataFileChild(OptionsDialogs& dialogs, QWidget* parent = nullptr);
  void Fill(const MetadataPanelValues& values) override;
  void ReadBack(MetadataPanelValues& values, FieldReader& reader) const override;

 private:
  void ChooseLocation();
  OptionsDialogs& dialogs_;
  QString path_;
  QLabel* pathText_ = nullptr;
};

// Source "Vantrel-PC Local  Broadcast": the channel accepted from other copies.
class CMetadataBroadcastChild : public CMetadataChild {
  Q_OBJECT

 public:
  explicit CMetadataBroadcastChild(QWidget* parent = nullptr);
  void Fill(const MetadataPanelValues& values) override;
  void ReadBack(MetadataPanelValues& values, FieldReader& reader) const override;

 private:
  QLineEdit* channel_ = nullptr;
};

// Sources "Serial - Simian" and "Serial - NexGen": the COM port.
class CMetadataSimianChild : public CMetadataChild {
  Q_OBJECT

 public:
  explicit CMetadataSimianChild(QWidget* parent = nullptr);
  void Fill(const MetadataPanelValues& values) override;
  void ReadBack(MetadataPanelValues& values, FieldReader& reader) const override;

 private:
  QLineEdit* port_ = nullptr;
};

// Source "HTTP - OtsDJ": the polled server and its port.
class CMetadataOtsdjChild : public CMetadataChild {
  Q_OBJECT

 public:
  explicit CMetadataOtsdjChild(QWidget* parent = nullptr);
  void Fill(const MetadataPanelValues& values) override;
  void ReadBack(MetadataPanelValues& values, FieldReader& reader) const override;

 private:
  QLineEdit* server_ = nullptr;
  QLineEdit* port_ = nullptr;
};

// Source "Ethernet/TCP - NexGen": our listening port and the one client
// address accepted.
class CMetadataNexgenChild : public CMetadataChild {
  Q_OBJECT

 public:
  explicit CMetadataNexgenChild(QWidget* parent = nullptr);
  void Fill(const MetadataPanelValues& values) override;
  void ReadBack(MetadataPanelValues& values, FieldReader& reader) const override;

 private:
  QLineEdit* port_ = nullptr;
  QLineEdit* clientIp_ = nullptr;
  QLineEdit* bindAddress_ = nullptr;
};

// The panel of a source, owned by `parent`; null for a source that needs none.
CMetadataChild* CreateMetadataChild(int source, OptionsDialogs& dialogs, QWidget* parent);

// Filter and default extension of the title-file dialog.
inline constexpr const char* kMetadataFilesFilter = "Metadata Files (*.txt)";
inline constexpr const char* kAllFilesFilter = "All Files (*.*)";

}  // namespace vantrel
