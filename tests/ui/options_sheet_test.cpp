/*
 * Tests the Stream Description page, the options sheet as a whole, and screenshots of every page.
 * The description tests cover which fields each relayed method enables, a UTF-8 title round trip,
 * and published titles that appear on the page's next activation. The sheet tests cover
 * rebuilding, a separate Apply with its own notice code on each page, and applied values reaching
 * an EncoderController. RecordingPanel stands in for the controller's front panel there. The
 * screenshot test saves PNGs under the build tree and fails on controls that overlap or are cut
 * off by the page.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <vector>

#include "app/encoder_controller.hpp"
#include "options_test_support.hpp"

namespace vantrel::testing {
namespace {

// ------------------------------------------------------- Stream Description

TEST(OptionsStreamDescPage, FieldsFollowTheRelayedMethod) {
  // Default settings use method 0, under which title and genre start disabled.
  SheetHarness h;  // method 0
  h.Build();
  QWidget* desc = h.OpenPage("Stream Description");
  const char* fields[] = {"nameEdit", "descriptionEdit", "titleEdit", "genreEdit"};
  auto states = [&] {
    std::vector<bool> on;
    for (const char* f : fields) on.push_back(h.Find<QLineEdit>(desc, f)->isEnabled());
    return on;
  };
  EXPECT_EQ(states(), (std::vector<bool>{true, true, false, false}));
  EXPECT_TRUE(h.Apply(desc)->isEnabled());

  struct Case {
    QString method;
    std::vector<bool> on;
  };
  // Cases run in order on one sheet, so each method starts from the field states the previous case
  // left.
  const Case cases[] = {
      {"HTTP/ICY - SHOUTcast (aac)", {true, false, true, true}},
      {"HTTP/ICY - Icecast2", {true, true, true, true}},
      {"HTTP/ICY - SHOUTcast (aacp)", {true, false, true, true}},
      {"HTTP/UVOX - Ultravox 3", {true, false, true, true}},  // left as the previous method set them
      {"RTSP/RTP - Multicast", {true, true, false, false}},
  };
  for (const Case& c : cases) {
    // The method is only chosen, not applied; Stream Description picks it up when its tab is
    // opened again.
    QWidget* server = h.OpenPage("Destination Server");
    ChooseEntry(h.Find<QComboBox>(server, "methodList"), c.method);
    h.OpenPage("Stream Description");
    EXPECT_EQ(states(), c.on) << c.method.toStdString();
  }
}

TEST(OptionsStreamDescPage, NonAsciiTitleReachesTheSettingsAsUtf8AndSurvivesARebuild) {
  LiveSettings start;
  start.streamMethod = 5;
  start.httpFamily = 1;
  SheetHarness h(start);
  h.Build();
  QWidget* desc = h.OpenPage("Stream Description");
  // A non-ASCII title written as UTF-8 bytes, so the expected settings value can use the same
  // bytes.
  const QString title =
      QString::fromUtf8("Bj\xc3\xb6rk \xe2\x80\x93 J\xc3\xb3ga \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5");
  TypeInto(h.Find<QLineEdit>(desc, "titleEdit"), title);
  // The literal is split because a hex escape keeps consuming hex digits, and 'd' would otherwise
  // join \xa1.
  TypeInto(h.Find<QLineEdit>(desc, "nameEdit"), QString::fromUtf8("R\xc3\xa1"
                                                                  "dio"));
  const LiveSettings before = h.settings;
  EXPECT_EQ(h.settings, before);
  Click(h.Apply(desc));
  EXPECT_EQ(h.notices, std::vector<int>{kStreamDescPageCode});
  // title holds the UTF-8 bytes as a std::string, while streamName is compared with a UTF-16
  // literal.
  EXPECT_EQ(h.settings.title,
            std::string("Bj\xc3\xb6rk \xe2\x80\x93 J\xc3\xb3ga \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5"));
  EXPECT_EQ(h.settings.streamName, u"R\u00e1dio");
  EXPECT_FALSE(h.Apply(desc)->isEnabled());

  h.Build();  // a load rebuilds the sheet from the live settings
  desc = h.OpenPage("Stream Description");
  EXPECT_EQ(h.Find<QLineEdit>(desc, "titleEdit")->text(), title);
  EXPECT_EQ(h.Find<QLineEdit>(desc, "nameEdit")->text(), QString::fromUtf8("R\xc3\xa1"
                                                                           "dio"));
}

TEST(OptionsStreamDescPage, TitleFieldFollowsPublishedTitles) {
  LiveSettings start;
  start.streamMethod = 3;
  start.httpFamily = 1;
  SheetHarness h(start);
  h.Build();
  h.sheet->SetTitleField("Before Opening");  // page not yet shown
  QWidget* desc = h.OpenPage("Stream Description");
  auto* field = h.Find<QLineEdit>(desc, "titleEdit");
  EXPECT_EQ(field->text(), "Before Opening");

  h.sheet->SetTitleField("While Open");  // shown when the page is next activated
  EXPECT_EQ(field->text(), "Before Opening");
  // Switching to another tab and back is what shows the title published while the page was open.
  h.OpenPage("Audio");
  h.OpenPage("Stream Description");
  EXPECT_EQ(field->text(), "While Open");

  h.OpenPage("Audio");
  // Published while another page is showing; it appears when Stream Description is next opened.
  h.sheet->SetTitleField(
      QString::fromUtf8("\xc3\x9c"
                        "ber"));
  h.OpenPage("Stream Description");
  EXPECT_EQ(field->text(), QString::fromUtf8("\xc3\x9c"
                                             "ber"));
  EXPECT_TRUE(h.notices.empty()) << "a published title applies nothing";
}

// ------------------------------------------------------------------ Sheet

TEST(OptionsSheet, RebuildKeepsPlacementShowsAndStartsOnTheFirstPage) {
  SheetHarness h;
  // Build(false) builds the sheet without showing it.
  h.Build(false);
  EXPECT_FALSE(h.sheet->isVisible());
  h.Build(true);
  ASSERT_TRUE(h.sheet->isVisible());
  EXPECT_FALSE(h.sheet->isModal());
  h.sheet->move(137, 91);
  const QPoint placed = h.sheet->pos();
  h.OpenPage("Metadata");
  // Only the bitrate index changes; the rebuild derives its text, index 9 giving "64 kbps" in both
  // settings and the combo.
  h.settings.bitrate = 9;  // a load changed the settings
  h.Build(true);
  EXPECT_TRUE(h.sheet->isVisible());
  EXPECT_EQ(h.sheet->pos(), placed);
  // The rebuild returns to tab 0 even though Metadata was open, while keeping the moved position.
  EXPECT_EQ(h.Tabs()->currentIndex(), 0);
  EXPECT_EQ(h.settings.bitrateText, u"64 kbps");
  EXPECT_EQ(h.Find<QComboBox>(h.Tabs()->widget(0), "bitrateList")->currentText(), "64 kbps");
  h.sheet->close();
  EXPECT_FALSE(h.sheet->isVisible()) << "the close box hides the sheet";
}

TEST(OptionsSheet, EachPageHasItsOwnApply) {
  LiveSettings start;
  // Method 4 in the HTTP family, with a metadata source set, gives every page an Apply that starts
  // enabled.
  start.streamMethod = 4;
  start.httpFamily = 1;
  start.metadataType = 2;
  SheetHarness h(start);
  h.Build();
  const QString pages[] = {"Audio", "Destination Server", "Stream Description", "Metadata"};
  const int codes[] = {kAudioPageCode, kServerPageCode, kStreamDescPageCode, kMetadataPageCode};
  for (int i = 0; i < 4; ++i) {
    QWidget* page = h.OpenPage(pages[i]);
    ASSERT_TRUE(h.Apply(page)->isEnabled()) << pages[i].toStdString();
    EXPECT_EQ(h.Apply(page)->text(), "Apply");
    // Cleared before each click so that the notice checked belongs to this page only.
    h.notices.clear();
    Click(h.Apply(page));
    EXPECT_EQ(h.notices, std::vector<int>{codes[i]}) << pages[i].toStdString();
    EXPECT_FALSE(h.Apply(page)->isEnabled());
  }
}

// A front panel that records what the controller shows.
class RecordingPanel : public FrontPanel {
 public:
  void ShowStatusLine(const std::string&, TextColour) override {}
  void SetScrolling(bool) override {}
  void ShowTime(const std::string&, TextColour) override {}
  // Keeps only the bitrate and sample rate; the other audio arguments are ignored.
  void SetAudioMode(int bitrate, int, bool, int sampleRate, int) override {
    audioBitrate = bitrate;
    audioRate = sampleRate;
  }
  void SetServer(int method, bool) override { serverMethod = method; }
  void SetStreamAddress(const std::string& text) override { address = text; }
  void SetMeters(int, int, int, int) override {}
  void ShowMessage(const std::string&) override {}
  void SetEncodingState(bool) override {}
  void SetTrayTip(const std::string&) override {}
  void SetTitleField(const std::string&) override {}
  void RebuildOptionsSheet(bool) override {}
  void HideOptionsSheet() override {}

  int audioBitrate = 0;
  int audioRate = 0;
  // -1 shows that SetServer has not been called.
  int serverMethod = -1;
  std::string address;
};

// Swallows every post, since the controller needs a link but the test reads nothing from it.
class NullLink : public MainWindowLink {
 public:
  void PostLevels(const LevelRecord&) override {}
  void PostRetry(int) override {}
  void PostError(int) override {}
  void PostStatus(int, long, const std::string&) override {}
  void PostTitle(const std::string&) override {}
};

TEST(OptionsSheet, AppliedPagesReachTheController) {
  EnsureApplication();
  RecordingPanel panel;
  NullLink link;
  // The factory lambda returns nullptr for every request, so the test observes only settings and
  // front panel calls.
  EncoderController controller(
      panel, nullptr, [](const StreamParams&, MainWindowLink&) { return nullptr; }, link);
  COptionsSheet sheet(controller, nullptr);
  // Building the sheet from the controller already hands over the Audio values: 32000 and 44100.
  EXPECT_EQ(panel.audioBitrate, 32000) << "building the sheet hands the Audio values over";
  EXPECT_EQ(panel.audioRate, 44100);
  sheet.Rebuild(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  auto* tabs = sheet.findChild<QTabWidget*>();

  ChooseEntry(sheet.findChild<QComboBox*>("bitrateList"), "128 kbps");
  // Choosing an entry alone reaches neither panel nor controller; the page's Apply does.
  EXPECT_EQ(panel.audioBitrate, 32000);
  Click(tabs->widget(0)->findChild<QPushButton*>("applyButton"));
  // The "128 kbps" entry arrives as 128000.
  EXPECT_EQ(panel.audioBitrate, 128000);
  EXPECT_EQ(controller.Settings().bitrateText, u"128 kbps");

  QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
  ChooseEntry(sheet.findChild<QComboBox*>("methodList"), "HTTP/ICY - Icecast2");
  Click(tabs->widget(1)->findChild<QPushButton*>("applyButton"));
  // The Icecast entry is index 5, and the host comes from the default URL.
  EXPECT_EQ(panel.serverMethod, 5);
  EXPECT_EQ(controller.Settings().streamMethod, 5);
  EXPECT_EQ(controller.Settings().serverHost, u"stream.example.com");
}

// ------------------------------------------------------------- Screenshots

// Visible controls of a page that must not overlap one another. The text
// under the metadata panel is meant to be covered and is left out.
std::vector<QWidget*> Controls(QWidget* page) {
  // findChildren is recursive, so controls inside frames and panels are gathered too.
  std::vector<QWidget*> out;
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (!w->isVisible() || w->objectName() == "noInformationText") continue;
    if (qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) ||
        qobject_cast<QAbstractButton*>(w)) {
      out.push_back(w);
    }
  }
  return out;
}

void CheckLayout(QWidget* page, const std::string& what) {
  const std::vector<QWidget*> controls = Controls(page);
  // Requiring at least three controls makes an empty or hidden page fail instead of passing with
  // nothing to compare.
  ASSERT_GE(controls.size(), 3u) << what;
  for (std::size_t a = 0; a < controls.size(); ++a) {
    // Each rectangle is mapped into page coordinates so that controls in different nested frames
    // can be compared.
    const QRect ra(controls[a]->mapTo(page, QPoint(0, 0)), controls[a]->size());
    EXPECT_TRUE(page->rect().contains(ra)) << what << ": " << controls[a]->objectName().toStdString() << " is cut off";
    for (std::size_t b = a + 1; b < controls.size(); ++b) {
      // A control and its own child overlap by nature, for example a combo box and an edit inside
      // it, so such pairs are skipped.
      if (controls[a]->isAncestorOf(controls[b]) || controls[b]->isAncestorOf(controls[a])) continue;
      const QRect rb(controls[b]->mapTo(page, QPoint(0, 0)), controls[b]->size());
      EXPECT_FALSE(ra.intersects(rb)) << what << ": " << controls[a]->metaObject()->className() << " "
                                      << controls[a]->objectName().toStdString() << " overlaps "
                                      << controls[b]->metaObject()->className() << " "
                                      << controls[b]->objectName().toStdString();
    }
  }
}

TEST(OptionsSheet, ScreenshotsOfEveryPageWithoutOverlaps) {
  // Under the build tree, never the repository: $VANTREL_BUILD_DIR, else
  // the build directory this test program was made in.
  const char* buildDir = std::getenv("VANTREL_BUILD_DIR");
  const QString root =
      buildDir != nullptr ? QString::fromLocal8Bit(buildDir) : QString::fromLatin1(QT_TESTCASE_BUILDDIR) + "/..";
  // cleanPath collapses the trailing ".." so the artifacts folder sits beside the test build
  // directory.
  const QString dir = QDir::cleanPath(root + "/artifacts");
  ASSERT_TRUE(QDir().mkpath(dir));

  LiveSettings start;
  start.streamMethod = 5;
  start.httpFamily = 1;
  start.url = u"http://icecast.example.org";
  start.port = 8000;
  start.filename = u"/live.aac";
  // metadataType 3 selects the first serial source, and a set file location makes the File panel
  // screenshot show a path.
  start.metadataType = 3;
  start.enabled = 1;
  start.fileLocation = u"/home/operator/playout/now-playing.txt";
  SheetHarness h(start);
  h.Build();
  const QString pages[] = {"Audio", "Destination Server", "Stream Description", "Metadata"};
  const QString files[] = {"options_audio.png", "options_server.png", "options_stream_description.png",
                           "options_metadata.png"};
  QTabBar* bar = h.Tabs()->tabBar();
  for (int i = 0; i < 4; ++i) {
    // Each of the four tabs must fit inside the tab bar.
    EXPECT_TRUE(bar->rect().contains(bar->tabRect(i))) << pages[i].toStdString() << " tab is cut off";
  }
  for (int i = 0; i < 4; ++i) {
    QWidget* page = h.OpenPage(pages[i]);
    // Lets pending layout and paint events run before positions are measured and the sheet is
    // grabbed.
    QApplication::processEvents();
    CheckLayout(page, pages[i].toStdString());
    EXPECT_TRUE(h.sheet->grab().save(dir + "/" + files[i])) << files[i].toStdString();
  }
  // The other metadata panels, and no panel at all.
  QWidget* metadata = h.OpenPage("Metadata");
  const std::pair<QString, QString> panels[] = {{"File", "options_metadata_file.png"},
                                                {"HTTP - OtsDJ", "options_metadata_otsdj.png"},
                                                {"Ethernet/TCP - NexGen", "options_metadata_nexgen.png"},
                                                {"Vantrel-PC Local  Broadcast", "options_metadata_broadcast.png"},
                                                {"Winamp Title", "options_metadata_no_panel.png"}};
  // Each source switch on the same Metadata page is measured and saved under its own file name.
  for (const auto& [source, file] : panels) {
    ChooseEntry(h.Find<QComboBox>(metadata, "sourceList"), source);
    QApplication::processEvents();
    CheckLayout(metadata, source.toStdString());
    EXPECT_TRUE(h.sheet->grab().save(dir + "/" + file)) << file.toStdString();
  }
}

}  // namespace
}  // namespace vantrel::testing
