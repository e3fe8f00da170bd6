/*
 * Tests the Metadata page of the options sheet through SheetHarness. They cover which source
 * panels appear, how the enable box follows the stream method, what Apply writes and which
 * warnings stop it. Each test builds a harness from a LiveSettings start value, opens the page by
 * its tab title and drives widgets with ChooseEntry, TypeInto and Click. It then checks
 * h.settings, h.notices (the page code reported by an apply) and h.messages (warning boxes). The
 * expected metadataType values match the source's index in the list, for example 2 for "Winamp
 * Title" and 6 for the last entry.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "options_test_support.hpp"

namespace vantrel::testing {
namespace {

// The text, double space included, must equal the combo entry exactly, because the first test
// compares it with itemText.
const QString kLocalBroadcast = "Vantrel-PC Local  Broadcast";

// Start values with method 5 in HTTP family 1, where the metadata enable box is usable; the other
// fields keep their defaults, so the source starts at index 0 ("File") with no location.
LiveSettings HttpSettings() {
  LiveSettings s;
  s.streamMethod = 5;
  s.httpFamily = 1;
  s.url = u"http://icecast.example";
  return s;
}

// Holds a reference to the harness, so it must not outlive h; each accessor looks its control up
// again by object name instead of keeping a pointer.
struct MetadataPage {
  SheetHarness& h;
  QWidget* page;
  QCheckBox* enable() const { return h.Find<QCheckBox>(page, "enableCheck"); }
  QComboBox* source() const { return h.Find<QComboBox>(page, "sourceList"); }
  QCheckBox* localBroadcast() const { return h.Find<QCheckBox>(page, "localBroadcastCheck"); }
  QLabel* noInformation() const { return h.Find<QLabel>(page, "noInformationText"); }
  // The child panel currently placed in the frame, if any.
  QWidget* panel() const {
    auto* frame = h.Find<QWidget>(page, "panelFrame");
    for (QObject* child : frame->children()) {
      auto* w = qobject_cast<QWidget*>(child);
      // The no-information label lives in the same frame and is skipped, as are hidden panels, so
      // nullptr means no source panel is showing.
      if (w != nullptr && w != noInformation() && w->isVisible()) return w;
    }
    return nullptr;
  }
};

// Builds the sheet first, then returns the widget of the tab titled "Metadata" together with the
// harness.
MetadataPage OpenMetadata(SheetHarness& h) {
  h.Build();
  return {h, h.OpenPage("Metadata")};
}

// Checks the seven sources in order, then picks each one and identifies the shown panel by a field
// that only that panel has.
TEST(OptionsMetadataPage, SourcesAndTheirPanels) {
  SheetHarness h(HttpSettings());
  MetadataPage p = OpenMetadata(h);
  QStringList sources;
  for (int i = 0; i < p.source()->count(); ++i) sources << p.source()->itemText(i);
  EXPECT_EQ(sources, (QStringList{"File", kLocalBroadcast, "Winamp Title", "Serial - Simian", "Serial - NexGen",
                                  "HTTP - OtsDJ", "Ethernet/TCP - NexGen"}));
  struct Case {
    QString source;
    const char* field;  // a field only that panel has; null for no panel
  };
  // Starting with the no-panel source makes the first switch go from the initial File panel to
  // none; both serial sources share comPortEdit, so that field proves only that a panel is
  // present.
  const Case cases[] = {{"Winamp Title", nullptr},
                        {"File", "locationButton"},
                        {kLocalBroadcast, "sourceChannelIdEdit"},
                        {"Serial - Simian", "comPortEdit"},
                        {"Serial - NexGen", "comPortEdit"},
                        {"HTTP - OtsDJ", "otsdjServerEdit"},
                        {"Ethernet/TCP - NexGen", "nexgenClientIpEdit"}};
  for (const Case& c : cases) {
    ChooseEntry(p.source(), c.source);
    QWidget* panel = p.panel();
    if (c.field == nullptr) {
      EXPECT_EQ(panel, nullptr);
      EXPECT_TRUE(p.noInformation()->isVisible());
      EXPECT_EQ(p.noInformation()->text(), "No additional information required.");
    } else {
      ASSERT_NE(panel, nullptr) << c.source.toStdString();
      EXPECT_NE(panel->findChild<QWidget*>(c.field), nullptr) << c.source.toStdString();
      // The panel covers the text completely.
      EXPECT_TRUE(panel->geometry().contains(p.noInformation()->geometry())) << c.source.toStdString();
    }
  }
  // The first serial source's panel carries a help label describing the FIELD=value format with ^
  // as delimiter.
  ChooseEntry(p.source(), "Serial - Simian");
  const QLabel* help = p.panel()->findChild<QLabel*>("formatHelpText");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->text(),
            "String Format:\n     FIELD=value\n     Delimiter = ^\nExample:\n     ARTIST=artist^TITLE=title");
}

// Under method 0 the page unchecks and disables the enable box and its neighbours, even though the
// start settings say enabled=1.
TEST(OptionsMetadataPage, RtpMethodClearsAndDisablesEnable) {
  LiveSettings start;  // method 0
  start.enabled = 1;
  SheetHarness h(start);
  MetadataPage p = OpenMetadata(h);
  EXPECT_FALSE(p.enable()->isChecked());
  EXPECT_FALSE(p.enable()->isEnabled());
  EXPECT_FALSE(p.source()->isEnabled());
  EXPECT_FALSE(p.localBroadcast()->isEnabled());
  // The forced unchecking does not count as a pending edit, so Apply stays off and neither
  // settings nor notices change.
  EXPECT_FALSE(h.Apply(p.page)->isEnabled());
  EXPECT_EQ(h.settings.enabled, 1) << "showing the page changes no live setting";
  EXPECT_TRUE(h.notices.empty());
}

TEST(OptionsMetadataPage, FollowsTheMethodChosenOnTheServerPage) {
  LiveSettings start = HttpSettings();
  start.enabled = 1;
  SheetHarness h(start);
  h.Build();
  // Same as OpenMetadata, written out.
  MetadataPage p{h, h.OpenPage("Metadata")};
  EXPECT_TRUE(p.enable()->isChecked());
  EXPECT_TRUE(p.enable()->isEnabled());
  EXPECT_TRUE(h.Apply(p.page)->isEnabled());

  // The server page pointer stays valid across tab switches and is reused when the method is
  // changed back.
  QWidget* server = h.OpenPage("Destination Server");
  ChooseEntry(h.Find<QComboBox>(server, "methodList"), "RTSP/RTP - Multicast");
  // Reopening the Metadata tab is what makes the page re-read the method chosen, but not applied,
  // on the server page; p still refers to the same page widget.
  h.OpenPage("Metadata");
  EXPECT_FALSE(p.enable()->isChecked());
  EXPECT_FALSE(p.enable()->isEnabled());
  EXPECT_FALSE(h.Apply(p.page)->isEnabled());

  h.OpenPage("Destination Server");
  // Back in the HTTP family the enable box becomes usable again, but the check cleared under the
  // RTP method is not restored.
  ChooseEntry(h.Find<QComboBox>(server, "methodList"), "HTTP/ICY - SHOUTcast (aacp)");
  h.OpenPage("Metadata");
  EXPECT_TRUE(p.enable()->isEnabled());
  EXPECT_FALSE(p.enable()->isChecked()) << "the cleared box stays cleared";
  ChooseEntry(p.source(), "Winamp Title");
  // Only the Metadata page is applied: enabled becomes 0 from the cleared box and metadataType 2
  // from the third source entry. httpFamily stays 1 because the server page's method change was
  // never applied.
  Click(h.Apply(p.page));
  EXPECT_EQ(h.notices, std::vector<int>{kMetadataPageCode});
  EXPECT_EQ(h.settings.enabled, 0);
  EXPECT_EQ(h.settings.metadataType, 2);
  EXPECT_EQ(h.settings.httpFamily, 1);
}

// A source that already arrives by local broadcast forces the local broadcast box off and disables
// it along with the page's own channelIdEdit.
TEST(OptionsMetadataPage, LocalBroadcastSourceDoesNotBroadcastAgain) {
  LiveSettings start = HttpSettings();
  start.enableLocalBroadcast = 1;
  start.metadataType = 2;
  SheetHarness h(start);
  MetadataPage p = OpenMetadata(h);
  EXPECT_TRUE(p.localBroadcast()->isChecked());
  ChooseEntry(p.source(), kLocalBroadcast);
  EXPECT_FALSE(p.localBroadcast()->isChecked());
  EXPECT_FALSE(p.localBroadcast()->isEnabled());
  EXPECT_FALSE(h.Find<QLineEdit>(p.page, "channelIdEdit")->isEnabled());
  TypeInto(p.panel()->findChild<QLineEdit*>("sourceChannelIdEdit"), "7");
  // Apply stores the forced 0, source index 1 and the panel's channel 7 in sourceBroadcastId.
  Click(h.Apply(p.page));
  EXPECT_EQ(h.settings.enableLocalBroadcast, 0);
  EXPECT_EQ(h.settings.metadataType, 1);
  EXPECT_EQ(h.settings.sourceBroadcastId, 7);

  // Any other source makes the local broadcast box usable again.
  ChooseEntry(p.source(), "Winamp Title");
  EXPECT_TRUE(p.localBroadcast()->isEnabled());
}

TEST(OptionsMetadataPage, FileSourceNeedsALocation) {
  SheetHarness h(HttpSettings());  // source "File", no location
  MetadataPage p = OpenMetadata(h);
  Click(p.enable());
  const LiveSettings before = h.settings;
  // With the enable box checked and no file location, Apply raises one warning and changes neither
  // settings nor notices.
  Click(h.Apply(p.page));
  ASSERT_EQ(h.messages.size(), 1u);
  EXPECT_EQ(h.messages[0].text, "Please specify file location.");
  EXPECT_EQ(h.messages[0].caption, "Warning");
  EXPECT_EQ(h.settings, before);
  EXPECT_TRUE(h.notices.empty());

  // fileDialogAnswer is what the harness's dialog returns; the test also records that the dialog
  // opened in save mode with the .txt filter and suffix.
  h.fileDialogAnswer = "/tmp/now-playing.txt";
  Click(p.panel()->findChild<QPushButton*>("locationButton"));
  EXPECT_TRUE(h.fileDialogSaveMode);
  EXPECT_EQ(h.fileDialogFilters, (QStringList{"Metadata Files (*.txt)", "All Files (*.*)"}));
  EXPECT_EQ(h.fileDialogSuffix, "txt");
  EXPECT_EQ(p.panel()->findChild<QLabel*>("locationText")->text(), "/tmp/now-playing.txt");
  // Once a location is shown, the same Apply stores it along with enabled=1.
  Click(h.Apply(p.page));
  EXPECT_EQ(h.settings.fileLocation, u"/tmp/now-playing.txt");
  EXPECT_EQ(h.settings.enabled, 1);
  EXPECT_EQ(h.notices, std::vector<int>{kMetadataPageCode});
}

// Panel fields are refilled from the page's applied values each time the source panel is shown
// again. An unapplied port of 8080 therefore reverts to the default 80, while an applied one
// survives.
TEST(OptionsMetadataPage, PanelValuesSurviveSwitchingSources) {
  SheetHarness h(HttpSettings());
  MetadataPage p = OpenMetadata(h);
  ChooseEntry(p.source(), "HTTP - OtsDJ");
  EXPECT_EQ(p.panel()->findChild<QLineEdit*>("otsdjServerEdit")->text(), "http://otsdj.example.com");
  EXPECT_EQ(p.panel()->findChild<QLineEdit*>("otsdjPortEdit")->text(), "80");
  TypeInto(p.panel()->findChild<QLineEdit*>("otsdjPortEdit"), "8080");
  ChooseEntry(p.source(), "File");
  ChooseEntry(p.source(), "HTTP - OtsDJ");
  EXPECT_EQ(p.panel()->findChild<QLineEdit*>("otsdjPortEdit")->text(), "80") << "only Apply changes the page values";
  TypeInto(p.panel()->findChild<QLineEdit*>("otsdjPortEdit"), "8080");
  Click(h.Apply(p.page));
  EXPECT_EQ(h.settings.otsdjServerPort, 8080);
  ChooseEntry(p.source(), "File");
  ChooseEntry(p.source(), "HTTP - OtsDJ");
  EXPECT_EQ(p.panel()->findChild<QLineEdit*>("otsdjPortEdit")->text(), "8080");
}

// Each case gets a fresh harness, so earlier warnings never pile up in h.messages; only the first
// message of a case is checked.
TEST(OptionsMetadataPage, FieldRangesAreChecked) {
  struct Case {
    QString source;
    const char* field;
    QString text;
    QString message;
  };
  // Ranges checked: COM port 1 to 50, broadcast channel 1 to 255, TCP port 0 to 65535; text that
  // is no number gets the bare integer message.
  const Case cases[] = {
      {"Serial - NexGen", "comPortEdit", "51", "Please enter an integer between 1 and 50."},
      {"Serial - Simian", "comPortEdit", "0", "Please enter an integer between 1 and 50."},
      {kLocalBroadcast, "sourceChannelIdEdit", "256", "Please enter an integer between 1 and 255."},
      {"Ethernet/TCP - NexGen", "nexgenPortEdit", "65536", "Please enter an integer between 0 and 65535."},
      {"HTTP - OtsDJ", "otsdjPortEdit", "eighty", "Please enter an integer."},
  };
  for (const Case& c : cases) {
    SheetHarness h(HttpSettings());
    MetadataPage p = OpenMetadata(h);
    ChooseEntry(p.source(), c.source);
    TypeInto(p.panel()->findChild<QLineEdit*>(c.field), c.text);
    Click(h.Apply(p.page));
    ASSERT_FALSE(h.messages.empty()) << c.source.toStdString();
    EXPECT_EQ(h.messages[0].text, c.message);
  }
  // The page's own channel id.
  SheetHarness h(HttpSettings());
  MetadataPage p = OpenMetadata(h);
  // A source without a panel leaves the page's own channel id as the only field able to warn, so
  // exactly one message is expected.
  ChooseEntry(p.source(), "Winamp Title");
  TypeInto(h.Find<QLineEdit>(p.page, "channelIdEdit"), "0");
  Click(h.Apply(p.page));
  ASSERT_EQ(h.messages.size(), 1u);
  EXPECT_EQ(h.messages[0].text, "Please enter an integer between 1 and 255.");
}

// A channel above the 1 to 255 range blocks the whole apply: no setting changes and no notice is
// sent.
TEST(OptionsMetadataPage, LocalBroadcastChannelAbove255AppliesNothing) {
  SheetHarness h(HttpSettings());
  MetadataPage p = OpenMetadata(h);
  ChooseEntry(p.source(), kLocalBroadcast);
  TypeInto(p.panel()->findChild<QLineEdit*>("sourceChannelIdEdit"), "300");
  const LiveSettings before = h.settings;
  Click(h.Apply(p.page));
  EXPECT_EQ(h.settings, before);
  EXPECT_TRUE(h.notices.empty());
}

TEST(OptionsMetadataPage, NexgenClientAddressAndPort) {
  SheetHarness h(HttpSettings());
  MetadataPage p = OpenMetadata(h);
  ChooseEntry(p.source(), "Ethernet/TCP - NexGen");
  auto* ip = p.panel()->findChild<QLineEdit*>("nexgenClientIpEdit");
  EXPECT_EQ(ip->text(), "10.0.0.254");
  TypeInto(ip, "192.168.1.20");
  TypeInto(p.panel()->findChild<QLineEdit*>("nexgenPortEdit"), "8300");
  auto* bind = p.panel()->findChild<QLineEdit*>("nexgenBindAddressEdit");
  EXPECT_EQ(bind->text(), "0.0.0.0");
  TypeInto(bind, "127.0.0.1");
  Click(p.enable());
  Click(p.localBroadcast());
  TypeInto(h.Find<QLineEdit>(p.page, "channelIdEdit"), "12");
  Click(h.Apply(p.page));
  EXPECT_EQ(h.settings.nexgenClientIp, static_cast<int>(0xC0A80114u));
  EXPECT_EQ(h.settings.nexgenServerPort, 8300);
  EXPECT_EQ(h.settings.nexgenBindAddress, u"127.0.0.1");
  EXPECT_EQ(h.settings.metadataType, 6);
  EXPECT_EQ(h.settings.enabled, 1);
  EXPECT_EQ(h.settings.enableLocalBroadcast, 1);
  // The page's own channel id goes to boardcastId, apart from the panel's sourceBroadcastId.
  EXPECT_EQ(h.settings.boardcastId, 12);
  // A successful Apply disables the button, and any later edit, here a box toggle, enables it
  // again.
  EXPECT_FALSE(h.Apply(p.page)->isEnabled());
  Click(p.localBroadcast());
  EXPECT_TRUE(h.Apply(p.page)->isEnabled());
}

}  // namespace
}  // namespace vantrel::testing
