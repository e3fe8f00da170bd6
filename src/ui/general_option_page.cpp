/*
 * Builds the audio settings page: a device list and five encoding lists whose choices cascade. The
 * bitrate decides which codecs are offered, bitrate and codec decide the sample rates, and all
 * three decide the channel modes. Edits go into values_, a working copy taken from the live
 * settings. ReadBack refreshes its device and text fields from the lists, and ApplyAudioPage
 * writes it to the settings, followed by an apply notice. Refills run with signals blocked, so
 * only the operator's own choices reach the change handlers. A device change is applied at once,
 * while the encoding lists wait for Apply.
 */
#include "ui/general_option_page.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QStringList>

#include "settings/encoding_lists.hpp"
#include "settings/live_settings.hpp"

namespace vantrel {

namespace {

QStringList ToQt(const std::vector<std::string>& texts) {
  QStringList out;
  for (const auto& t : texts) out << QString::fromStdString(t);
  return out;
}

std::string Current(const QComboBox* box) { return box->currentText().toStdString(); }

// Refills a list without the refill counting as the operator's choice.
void Fill(QComboBox* box, const std::vector<std::string>& texts, int select) {
  // Blocking keeps clear, addItems and setCurrentIndex from firing currentIndexChanged, which
  // would otherwise call ListChanged again in the middle of a refill.
  const QSignalBlocker block(box);
  box->clear();
  box->addItems(ToQt(texts));
  box->setCurrentIndex(select);
}

QComboBox* MakeList(const char* name) {
  auto* box = new QComboBox;
  box->setObjectName(QString::fromLatin1(name));
  box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  return box;
}

}  // namespace

CGeneralOptionPage::CGeneralOptionPage(OptionPageContext& context, std::vector<CaptureDeviceInfo> devices,
                                       QWidget* parent)
    : COptionPage(context, parent), devices_(std::move(devices)), values_(AudioValuesFrom(context.settings)) {
  device_ = MakeList("deviceList");
  bitrate_ = MakeList("bitrateList");
  codec_ = MakeList("codecList");
  sampleRate_ = MakeList("sampleRateList");
  channel_ = MakeList("channelList");
  optimize_ = MakeList("optimizeList");
  // Optimize is filled only once, here; its texts do not depend on the other lists.
  optimize_->addItems(ToQt(OptimizeTexts()));

  auto* deviceGroup = new QGroupBox(tr("Sound Device"));
  auto* deviceLayout = new QGridLayout(deviceGroup);
  deviceLayout->addWidget(device_, 0, 0);

  auto* encodingGroup = new QGroupBox(tr("Encoding Parameters"));
  auto* grid = new QGridLayout(encodingGroup);
  const std::pair<const char*, QComboBox*> rows[] = {{"Bitrate", bitrate_},
                                                     {"Codec", codec_},
                                                     {"Sample Rate", sampleRate_},
                                                     {"Channel", channel_},
                                                     {"Optimize", optimize_}};
  int row = 0;
  for (const auto& [label, box] : rows) {
    auto* text = new QLabel(tr(label));
    text->setBuddy(box);
    grid->addWidget(text, row, 0);
    grid->addWidget(box, row, 1);
    ++row;
  }
  grid->setColumnStretch(1, 1);

  Body()->addWidget(deviceGroup, 0, 0);
  Body()->addWidget(encodingGroup, 1, 0);

  // Each of these four lists refills its dependents and records the position of the list that
  // changed.
  connect(bitrate_, &QComboBox::currentIndexChanged, this, [this] { ListChanged(Changed::Bitrate); });
  connect(codec_, &QComboBox::currentIndexChanged, this, [this] { ListChanged(Changed::Codec); });
  connect(sampleRate_, &QComboBox::currentIndexChanged, this, [this] { ListChanged(Changed::SampleRate); });
  connect(channel_, &QComboBox::currentIndexChanged, this, [this] { ListChanged(Changed::Channel); });
  // Optimize feeds no other list, so it only records its position.
  connect(optimize_, &QComboBox::currentIndexChanged, this, [this] {
    values_.optimizePos = optimize_->currentIndex();
    ReadBack();
    SetModified(true);
  });
  connect(device_, &QComboBox::currentIndexChanged, this, [this] {
    // A new input takes effect at once, without Apply.
    ReadBack();
    ApplyAudioPage(Settings(), values_);
    SendApplyNotice(kAudioPageCode);
    SetModified(true);
  });

  // The page starts marked modified; OnInitPage passes this state on to EnableApply.
  SetModified(true);
  InitNow();
}

void CGeneralOptionPage::OnInitPage() {
  std::vector<std::string> labels;
  for (const auto& d : devices_) labels.push_back(d.label);
  // The stored device position is checked against the current labels, and the checked value
  // replaces the stored one in values_.
  const int devicePos = SelectStoredPosition(labels, values_.devicePos);
  Fill(device_, labels, devicePos);
  values_.devicePos = devicePos;

  // The lists are filled in cascade order, each later list built from the current text of those
  // above it, so codec must be filled before its text feeds OfferedRates.
  const int bitratePos = SelectStoredPosition(BitrateTexts(), values_.bitratePos);
  Fill(bitrate_, BitrateTexts(), bitratePos);
  const auto codecs = OfferedCodecs(bitratePos);
  Fill(codec_, codecs, SelectStoredPosition(codecs, values_.codecPos));
  const auto rates = OfferedRates(bitratePos, Current(codec_));
  Fill(sampleRate_, rates, SelectStoredPosition(rates, values_.sampleRatePos));
  const auto channels = OfferedChannels(bitratePos, Current(codec_), Current(sampleRate_));
  Fill(channel_, channels, SelectStoredPosition(channels, values_.channelPos));
  {
    const QSignalBlocker block(optimize_);
    optimize_->setCurrentIndex(SelectStoredPosition(OptimizeTexts(), values_.optimizePos));
  }

  // The positions keep the values they were built with; only the device
  // position and the texts come from the lists.
  ReadBack();
  // Building the page also applies it and sends the notice, so the settings hold the texts just
  // read from the lists.
  ApplyAudioPage(Settings(), values_);
  SendApplyNotice(kAudioPageCode);
  EnableApply(Modified());
}

void CGeneralOptionPage::RefillDependents() {
  const int bitratePos = bitrate_->currentIndex();
  const auto codecs = OfferedCodecs(bitratePos);
  // Each list is handed its current text before the refill replaces its items, so RefillSelection
  // can pick from the old choice.
  Fill(codec_, codecs, RefillSelection(codecs, Current(codec_)));
  const auto rates = OfferedRates(bitratePos, Current(codec_));
  Fill(sampleRate_, rates, RefillSelection(rates, Current(sampleRate_)));
  const auto channels = OfferedChannels(bitratePos, Current(codec_), Current(sampleRate_));
  Fill(channel_, channels, RefillSelection(channels, Current(channel_)));
}

void CGeneralOptionPage::ListChanged(Changed which) {
  // Refilling comes first, so the position recorded below is the one after the lists were rebuilt.
  RefillDependents();
  switch (which) {
    case Changed::Bitrate:
      values_.bitratePos = bitrate_->currentIndex();
      break;
    case Changed::Codec:
      values_.codecPos = codec_->currentIndex();
      break;
    case Changed::SampleRate:
      values_.sampleRatePos = sampleRate_->currentIndex();
      break;
    case Changed::Channel:
      values_.channelPos = channel_->currentIndex();
      break;
  }
  ReadBack();
  SetModified(true);
}

void CGeneralOptionPage::ReadBack() {
  values_.devicePos = device_->currentIndex();
  values_.captureDeviceId = CaptureDeviceIdFor(values_.devicePos);
  // With no devices the position is -1; captureDevice then keeps its previous name, while the id
  // comes from CaptureDeviceIdFor(-1).
  if (values_.devicePos >= 0 && static_cast<std::size_t>(values_.devicePos) < devices_.size()) {
    values_.captureDevice = devices_[static_cast<std::size_t>(values_.devicePos)].name;
  }
  // The texts go into values_ as UTF-16, apart from the positions, which ReadBack leaves
  // unchanged.
  values_.bitrateText = bitrate_->currentText().toStdU16String();
  values_.codecText = codec_->currentText().toStdU16String();
  values_.sampleRateText = sampleRate_->currentText().toStdU16String();
  values_.channelText = channel_->currentText().toStdU16String();
  values_.optimizeText = optimize_->currentText().toStdU16String();
}

void CGeneralOptionPage::OnApply() {
  // Apply takes the current position of every list, not only the ones ListChanged recorded, and
  // then clears the modified flag.
  values_.bitratePos = bitrate_->currentIndex();
  values_.codecPos = codec_->currentIndex();
  values_.channelPos = channel_->currentIndex();
  values_.sampleRatePos = sampleRate_->currentIndex();
  values_.optimizePos = optimize_->currentIndex();
  ReadBack();
  ApplyAudioPage(Settings(), values_);
  SendApplyNotice(kAudioPageCode);
  SetModified(false);
}

}  // namespace vantrel
