/*
 * Tests the Audio page of the options sheet through SheetHarness. Each test builds a sheet over a
 * LiveSettings value, opens the Audio tab and picks combo entries by their text. It then checks
 * both the refilled lists on screen and what reached the harness's settings and notices. Codec,
 * bitrate, rate, channel and optimize choices stay on the page until Apply is clicked. Apply then
 * writes positions and texts and reports kAudioPageCode once. A device choice instead reaches the
 * settings and reports at once.
 */
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

#include "options_test_support.hpp"
#include "settings/encoding_lists.hpp"

namespace vantrel::testing {
namespace {

// Collects every entry of a combo box in order so a whole refilled list can be compared in one
// check; an empty box gives an empty list.
QStringList Entries(const QComboBox* box) {
  QStringList out;
  for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
  return out;
}

TEST(OptionsAudioPage, EmptyStoreHandsOverTheDefaultTexts) {
  SheetHarness h;  // constructing the sheet is the first build
  EXPECT_FALSE(h.sheet->isVisible()) << "the first build leaves the sheet hidden";
  // The first build reports the Audio page once even though nobody clicked Apply, which is how the
  // default texts reach the settings.
  ASSERT_EQ(h.notices, std::vector<int>{kAudioPageCode});
  EXPECT_EQ(h.settings.bitrateText, u"32 kbps");
  EXPECT_EQ(h.settings.codecText, u"aacPlus");
  EXPECT_EQ(h.settings.sampleRateText, u"44.1 kHz");
  EXPECT_EQ(h.settings.channelText, u"Stereo");
  EXPECT_EQ(h.settings.optimizeText, u"Default");
  EXPECT_EQ(h.settings.captureDevice, "default");
  EXPECT_EQ(h.settings.captureDeviceId, -1);
  EXPECT_EQ(h.settings.audioPortNo, 0);
  EXPECT_EQ(h.sheet->windowTitle(), "Vantrel-PC Settings");
  QStringList titles;
  for (int i = 0; i < h.Tabs()->count(); ++i) titles << h.Tabs()->tabText(i);
  EXPECT_EQ(titles, (QStringList{"Audio", "Destination Server", "Stream Description", "Metadata"}));
}

TEST(OptionsAudioPage, BitrateChangeRefillsAtOnceAndAppliesOnlyOnApply) {
  LiveSettings start;
  start.encoder = 1;     // "AAC" at 32 kbps
  start.sampleRate = 3;  // "24 kHz"
  start.channel = 0;     // "Stereo"
  SheetHarness h(start);
  h.Build();
  QWidget* page = h.OpenPage("Audio");
  auto* bitrate = h.Find<QComboBox>(page, "bitrateList");
  auto* codec = h.Find<QComboBox>(page, "codecList");
  auto* rate = h.Find<QComboBox>(page, "sampleRateList");
  auto* channel = h.Find<QComboBox>(page, "channelList");
  EXPECT_EQ(h.settings.codecText, u"AAC");
  EXPECT_EQ(h.settings.sampleRateText, u"24 kHz");
  EXPECT_EQ(h.settings.channelText, u"Stereo");
  // Applying first gives a clean baseline: Apply turns disabled, the settings are snapshotted and
  // the notices cleared. Later checks then see only what the bitrate changes cause.
  Click(h.Apply(page));
  EXPECT_FALSE(h.Apply(page)->isEnabled());
  const LiveSettings applied = h.settings;
  h.notices.clear();

  // Every text is still offered at 48 kbps: all three are kept.
  ChooseEntry(bitrate, "48 kbps");
  EXPECT_EQ(codec->currentText(), "AAC");
  EXPECT_EQ(rate->currentText(), "24 kHz");
  EXPECT_EQ(channel->currentText(), "Stereo");
  EXPECT_TRUE(h.Apply(page)->isEnabled());
  EXPECT_EQ(h.settings, applied);

  // 320 kbps offers AAC only, at 48/44.1/32 kHz in stereo: the rate falls
  // back to the first entry.
  ChooseEntry(bitrate, "320 kbps");
  EXPECT_EQ(Entries(codec), QStringList{"AAC"});
  EXPECT_EQ(Entries(rate), (QStringList{"48 kHz", "44.1 kHz", "32 kHz"}));
  EXPECT_EQ(Entries(channel), QStringList{"Stereo"});
  EXPECT_EQ(rate->currentText(), "48 kHz");
  EXPECT_EQ(h.settings, applied) << "nothing reaches the live settings before Apply";
  EXPECT_TRUE(h.notices.empty());

  // 12 kbps narrows every list to aacPlus, 32 or 24 kHz, and Mono. Choosing 24 kHz afterwards
  // makes it position 1 of the refilled rate list.
  ChooseEntry(bitrate, "12 kbps");
  EXPECT_EQ(Entries(codec), QStringList{"aacPlus"});
  EXPECT_EQ(Entries(rate), (QStringList{"32 kHz", "24 kHz"}));
  EXPECT_EQ(Entries(channel), QStringList{"Mono"});
  ChooseEntry(rate, "24 kHz");

  Click(h.Apply(page));
  EXPECT_EQ(h.notices, std::vector<int>{kAudioPageCode});
  // Positions refer to the lists as filled at Apply time. That gives bitrate 18 for "12 kbps",
  // encoder 0 for the sole aacPlus entry, sample rate 1 for "24 kHz" and channel 0 for the sole
  // "Mono".
  EXPECT_EQ(h.settings.bitrate, 18);
  EXPECT_EQ(h.settings.encoder, 0);
  EXPECT_EQ(h.settings.sampleRate, 1);
  EXPECT_EQ(h.settings.channel, 0);
  EXPECT_EQ(h.settings.bitrateText, u"12 kbps");
  EXPECT_EQ(h.settings.codecText, u"aacPlus");
  EXPECT_EQ(h.settings.sampleRateText, u"24 kHz");
  EXPECT_EQ(h.settings.channelText, u"Mono");
  EXPECT_FALSE(h.Apply(page)->isEnabled());
}

TEST(OptionsAudioPage, CodecChangeKeepsTheRateAndNarrowsTheChannels) {
  LiveSettings start;
  start.sampleRate = 0;  // 48 kHz, aacPlus, 32 kbps
  SheetHarness h(start);
  h.Build();
  QWidget* page = h.OpenPage("Audio");
  ChooseEntry(h.Find<QComboBox>(page, "codecList"), "AAC");
  // AAC still offers 48 kHz, so the rate is kept; at 32 kbps the channel list shrinks to Mono
  // alone.
  EXPECT_EQ(h.Find<QComboBox>(page, "sampleRateList")->currentText(), "48 kHz");
  EXPECT_EQ(Entries(h.Find<QComboBox>(page, "channelList")), QStringList{"Mono"});
  ChooseEntry(h.Find<QComboBox>(page, "optimizeList"), "Voice");
  Click(h.Apply(page));
  EXPECT_EQ(h.settings.codecText, u"AAC");
  EXPECT_EQ(h.settings.channelText, u"Mono");
  EXPECT_EQ(h.settings.optimizeText, u"Voice");
  EXPECT_EQ(h.settings.optimize, 1);
}

TEST(OptionsAudioPage, DeviceChangeAppliesAtOnce) {
  SheetHarness h;
  h.Build();
  QWidget* page = h.OpenPage("Audio");
  auto* device = h.Find<QComboBox>(page, "deviceList");
  EXPECT_EQ(Entries(device),
            (QStringList{"Built-in Audio (Default)", "USB Microphone", "Test Tone (1 kHz, -18 dBFS)"}));
  Click(h.Apply(page));
  h.notices.clear();

  ChooseEntry(device, "Test Tone (1 kHz, -18 dBFS)");
  // Unlike the format lists, a device choice reports and writes at once. The stored name is "tone"
  // and the port is 2, the entry's position. Apply is still enabled afterwards.
  EXPECT_EQ(h.notices, std::vector<int>{kAudioPageCode});
  EXPECT_EQ(h.settings.captureDevice, "tone");
  EXPECT_EQ(h.settings.audioPortNo, 2);
  EXPECT_TRUE(h.Apply(page)->isEnabled());

  ChooseEntry(device, "USB Microphone");
  EXPECT_EQ(h.settings.captureDevice, "hw:CARD=USB,DEV=0");
  EXPECT_EQ(h.settings.audioPortNo, 1);
}

TEST(OptionsAudioPage, StoredPositionsSelectTheSameEntriesAfterARebuild) {
  LiveSettings start;
  start.audioPortNo = 1;
  start.bitrate = 2;  // 224 kbps: only "AAC" is offered, position 0
  start.encoder = 1;  // beyond the codec list: the first entry
  SheetHarness h(start);
  h.Build(false);
  EXPECT_EQ(h.settings.captureDevice, "hw:CARD=USB,DEV=0");
  EXPECT_EQ(h.settings.bitrateText, u"224 kbps");
  EXPECT_EQ(h.settings.codecText, u"AAC");
  EXPECT_EQ(h.settings.encoder, 1) << "the stored position stays until Apply";
  // The sample-rate and channel texts must equal what DeriveSelectionTexts computes from the same
  // stored positions. This keeps the sheet and that function agreeing on which entry a position
  // names.
  const SelectionTexts derived = DeriveSelectionTexts(static_cast<const LiveSettings&>(h.settings));
  EXPECT_EQ(QString::fromStdU16String(h.settings.sampleRateText).toStdString(), derived.sampleRate);
  EXPECT_EQ(QString::fromStdU16String(h.settings.channelText).toStdString(), derived.channel);
}

TEST(OptionsAudioPage, RealDeviceListEndsWithTheTestTone) {
  EnsureApplication();
  LiveSettings settings;
  std::vector<int> notices;
  // Uses the machine's own capture device list rather than the harness's fixed one. Only the
  // trailing test tone, the first entry being selected and the single report from construction are
  // checked.
  COptionsSheet sheet(
      settings, [&](int code) { notices.push_back(code); }, nullptr);
  auto* device = sheet.findChild<QComboBox*>("deviceList");
  ASSERT_NE(device, nullptr);
  ASSERT_GE(device->count(), 1);
  EXPECT_EQ(device->itemText(device->count() - 1), "Test Tone (1 kHz, -18 dBFS)");
  EXPECT_EQ(device->currentIndex(), 0);
  EXPECT_EQ(notices, std::vector<int>{kAudioPageCode});
  // The default capture device is the first one the device listing returns.
  EXPECT_EQ(settings.captureDevice, ListCaptureDevices().front().name);
}

}  // namespace
}  // namespace vantrel::testing
