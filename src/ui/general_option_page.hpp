#pragma once

#include <vector>

#include "app/capture_device_cache.hpp"
#include "app/options_rules.hpp"
#include "ui/option_page.hpp"

class QComboBox;

namespace vantrel {

// The "Audio" page: the capture device and the five dependent encoder lists.
// It is initialised when the sheet is built, which sends the Audio apply
// notice; that is how the selection texts follow the stored positions after
// every load. Main thread.
class CGeneralOptionPage : public COptionPage {
  Q_OBJECT

 public:
  // `devices` is the device list to offer (ListCaptureDevices()).
  CGeneralOptionPage(OptionPageContext& context, std::vector<CaptureDeviceInfo> devices, QWidget* parent = nullptr);

  const AudioPageValues& Values() const { return values_; }

 protected:
  void OnInitPage() override;
  void OnApply() override;

 private:
  enum class Changed { Bitrate, Codec, SampleRate, Channel };
  void RefillDependents();
  void ListChanged(Changed which);
  void ReadBack();

  std::vector<CaptureDeviceInfo> devices_;
  AudioPageValues values_;
  QComboBox* device_ = nullptr;
  QComboBox* bitrate_ = nullptr;
  QComboBox* codec_ = nullptr;
  QComboBox* sampleRate_ = nullptr;
  QComboBox* channel_ = nullptr;
  QComboBox* optimize_ = nullptr;
};

}  // namespace vantrel
