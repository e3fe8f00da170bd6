/*
 * Tests the Destination Server page: the seven stream methods and the single payload, and which
 * fields each method enables. They also cover how a method change rewrites URL scheme, port and
 * filename, and what Apply does with bad multicast ports, TTLs and ports. Most tests use
 * SheetHarness defaults, seen here as an rtsp URL, port 554 and filename stream.sdp, plus a fixed
 * local address of 192.0.2.44. The stored streamMethod equals the method's index in the list, from
 * 0 for remote unicast to 6 for the last entry.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include "app/host_address.hpp"
#include "options_test_support.hpp"

namespace vantrel::testing {
namespace {

// These strings must match the combo entries exactly, since the first test compares them with
// itemText.
const QString kRemote = "RTSP/RTP - Unicast (Remote)";
const QString kLocal = "RTSP/RTP - Unicast (Local)";
const QString kMulticast = "RTSP/RTP - Multicast";
const QString kShoutcastAac = "HTTP/ICY - SHOUTcast (aac)";
const QString kIcecast = "HTTP/ICY - Icecast2";

// Must not outlive the harness it refers to; controls are looked up again by name on each call.
struct ServerPage {
  SheetHarness& h;
  QWidget* page;
  QComboBox* method() const { return h.Find<QComboBox>(page, "methodList"); }
  QLineEdit* edit(const char* name) const { return h.Find<QLineEdit>(page, name); }
};

ServerPage OpenServer(SheetHarness& h) {
  h.Build();
  return {h, h.OpenPage("Destination Server")};
}

// Starts with rtspType 1 even though the list offers one payload, so applying stores index 0.
TEST(OptionsServerPage, ListsTheMethodsAndTheSinglePayload) {
  LiveSettings start;
  start.rtspType = 1;
  SheetHarness h(start);
  ServerPage p = OpenServer(h);
  QStringList methods;
  for (int i = 0; i < p.method()->count(); ++i) methods << p.method()->itemText(i);
  EXPECT_EQ(methods, (QStringList{kRemote, kLocal, kMulticast, kShoutcastAac, "HTTP/ICY - SHOUTcast (aacp)", kIcecast,
                                  "HTTP/UVOX - Ultravox 3"}));
  auto* payload = h.Find<QComboBox>(p.page, "payloadList");
  ASSERT_EQ(payload->count(), 1);
  EXPECT_EQ(payload->currentText(), "MPEG");
  EXPECT_EQ(p.edit("passwordEdit")->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(h.Apply(p.page)->isEnabled());
  Click(h.Apply(p.page));
  EXPECT_EQ(h.settings.rtspType, 0) << "after the page is applied the payload is MPEG";
  EXPECT_EQ(h.notices, std::vector<int>{kServerPageCode});
}

TEST(OptionsServerPage, EnabledFieldsFollowTheMethod) {
  SheetHarness h;
  ServerPage p = OpenServer(h);
  const char* fields[] = {"filenameEdit", "urlEdit", "portEdit", "userEdit", "passwordEdit", "websiteEdit"};
  struct Case {
    QString method;
    // on[i] is the expected state of fields[i].
    bool on[6];
    // The directory flag also gives the expected state of both TLS edits.
    bool directory, ttl, payload;
  };
  // For example, the local method disables URL and port because it supplies the address itself,
  // and multicast leaves only the port among the six edits.
  const Case cases[] = {
      {kRemote, {true, true, true, true, true, false}, false, false, true},
      {kLocal, {true, false, false, true, true, false}, false, false, true},
      {kMulticast, {false, false, true, false, false, false}, false, true, true},
      {kShoutcastAac, {false, true, true, false, true, true}, true, false, false},
      {kIcecast, {true, true, true, false, true, true}, true, false, false},
      {"HTTP/UVOX - Ultravox 3", {true, true, true, true, true, true}, true, false, false},
  };
  for (const Case& c : cases) {
    ChooseEntry(p.method(), c.method);
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(p.edit(fields[i])->isEnabled(), c.on[i]) << c.method.toStdString() << fields[i];
    EXPECT_EQ(h.Find<QCheckBox>(p.page, "directoryListingCheck")->isEnabled(), c.directory);
    // The TLS options go with the HTTP-family methods.
    EXPECT_EQ(p.edit("tlsCaFileEdit")->isEnabled(), c.directory) << c.method.toStdString();
    EXPECT_EQ(p.edit("tlsPinEdit")->isEnabled(), c.directory) << c.method.toStdString();
    EXPECT_EQ(p.edit("ttlEdit")->isEnabled(), c.ttl);
    EXPECT_EQ(h.Find<QComboBox>(p.page, "payloadList")->isEnabled(), c.payload);
  }
}

TEST(OptionsServerPage, ShoutcastRewritesSchemeAndPortAndBack) {
  LiveSettings start;
  start.url = u"rtsp://media.example.net/live";
  SheetHarness h(start);
  ServerPage p = OpenServer(h);
  EXPECT_EQ(p.edit("portEdit")->text(), "554");
  ChooseEntry(p.method(), kShoutcastAac);
  EXPECT_EQ(p.edit("urlEdit")->text(), "http://media.example.net/live");
  EXPECT_EQ(p.edit("portEdit")->text(), "8000");
  ChooseEntry(p.method(), kRemote);
  EXPECT_EQ(p.edit("urlEdit")->text(), "rtsp://media.example.net/live");
  EXPECT_EQ(p.edit("portEdit")->text(), "554");
  EXPECT_TRUE(h.notices.empty()) << "a method change applies nothing";

  ChooseEntry(p.method(), kShoutcastAac);
  // Apply stores method index 3, the rewritten URL and port, HTTP family 1, and the URL's host
  // part in serverHost.
  Click(h.Apply(p.page));
  EXPECT_EQ(h.settings.streamMethod, 3);
  EXPECT_EQ(h.settings.url, u"http://media.example.net/live");
  EXPECT_EQ(h.settings.port, 8000);
  EXPECT_EQ(h.settings.httpFamily, 1);
  EXPECT_EQ(h.settings.serverHost, u"media.example.net");
}

TEST(OptionsServerPage, LocalShowsThisMachineAndRemoteRestoresTheUrl) {
  EnsureApplication();
  LiveSettings settings;
  settings.url = u"rtsp://media.example.net";
  // Built directly, not through SheetHarness, so the real local address source supplies the
  // address; tab 1 is opened by clicking the tab bar.
  COptionsSheet sheet(settings, {}, nullptr);  // the real address source
  sheet.Rebuild(true);
  auto* tabs = sheet.findChild<QTabWidget*>();
  QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
  auto* method = sheet.findChild<QComboBox*>("methodList");
  auto* url = sheet.findChild<QLineEdit*>("urlEdit");
  ASSERT_TRUE(method && url);

  ChooseEntry(method, kLocal);
  const std::string address = FirstIpv4Address();
  // With no IPv4 address available the page is expected to fall back to 127.0.0.1.
  EXPECT_EQ(url->text().toStdString(), "rtsp://" + (address.empty() ? std::string("127.0.0.1") : address));
  EXPECT_FALSE(url->isEnabled());
  ChooseEntry(method, kRemote);
  // Remote restores the URL that was in place before Local and makes the edit usable again.
  EXPECT_EQ(url->text(), "rtsp://media.example.net");
  EXPECT_TRUE(url->isEnabled());
}

TEST(OptionsServerPage, UrlEditsAreDroppedByAMethodChangeAndLocalAppliesItsAddress) {
  SheetHarness h;
  ServerPage p = OpenServer(h);
  // The typed URL is discarded by the method change and replaced with the harness's local address,
  // which Apply then stores.
  TypeInto(p.edit("urlEdit"), "rtsp://typed.example");
  ChooseEntry(p.method(), kLocal);
  EXPECT_EQ(p.edit("urlEdit")->text(), "rtsp://192.0.2.44");
  Click(h.Apply(p.page));
  EXPECT_EQ(h.settings.url, u"rtsp://192.0.2.44");
  EXPECT_EQ(h.settings.streamMethod, 1);
}

TEST(OptionsServerPage, IcecastTurnsSdpIntoAacAndRemoteBack) {
  SheetHarness h;  // "stream.sdp"
  ServerPage p = OpenServer(h);
  // The filename extension follows the method: .sdp becomes .aac for an HTTP method and back
  // again.
  ChooseEntry(p.method(), kIcecast);
  EXPECT_EQ(p.edit("filenameEdit")->text(), "stream.aac");
  ChooseEntry(p.method(), kRemote);
  EXPECT_EQ(p.edit("filenameEdit")->text(), "stream.sdp");
}

TEST(OptionsServerPage, MulticastPortMustBeEvenAndAtLeast6000) {
  struct Case {
    QString port;
    bool applies;
  };
  // 6001 is odd, 5000 is below 6000, and -6000 is even but negative, so all three are refused;
  // 6000 and 7002 pass.
  const Case cases[] = {{"6001", false}, {"5000", false}, {"-6000", false}, {"6000", true}, {"7002", true}};
  for (const Case& c : cases) {
    SheetHarness h;
    ServerPage p = OpenServer(h);
    ChooseEntry(p.method(), kMulticast);
    TypeInto(p.edit("portEdit"), c.port);
    const LiveSettings before = h.settings;
    Click(h.Apply(p.page));
    if (c.applies) {
      EXPECT_TRUE(h.messages.empty()) << c.port.toStdString();
      EXPECT_EQ(h.settings.port, c.port.toInt());
      EXPECT_EQ(h.settings.streamMethod, 2);
      EXPECT_EQ(h.notices, std::vector<int>{kServerPageCode});
    } else {
      ASSERT_EQ(h.messages.size(), 1u) << c.port.toStdString();
      EXPECT_EQ(h.messages[0].text, "Multicast port must be\neven number and 6000 or above");
      EXPECT_EQ(h.messages[0].caption, "Warning: Multicast Port");
      // A refused port is reset to 6000, and Apply stays enabled so the user can apply again.
      EXPECT_EQ(p.edit("portEdit")->text(), "6000");
      EXPECT_EQ(h.settings, before);
      EXPECT_TRUE(h.notices.empty());
      EXPECT_TRUE(h.Apply(p.page)->isEnabled());
    }
  }
}

TEST(OptionsServerPage, TtlAbove255AppliesNothing) {
  SheetHarness h;
  ServerPage p = OpenServer(h);
  ChooseEntry(p.method(), kMulticast);
  TypeInto(p.edit("portEdit"), "6000");
  // A TTL of 300 lies outside 0 to 255 and blocks the apply; 255, the top of the range, is then
  // accepted.
  TypeInto(p.edit("ttlEdit"), "300");
  const LiveSettings before = h.settings;
  Click(h.Apply(p.page));
  ASSERT_EQ(h.messages.size(), 1u);
  EXPECT_EQ(h.messages[0].text, "Please enter an integer between 0 and 255.");
  EXPECT_EQ(h.settings, before);
  EXPECT_TRUE(h.notices.empty());

  TypeInto(p.edit("ttlEdit"), "255");
  Click(h.Apply(p.page));
  EXPECT_EQ(h.settings.ttl, 255);
  EXPECT_EQ(h.notices, std::vector<int>{kServerPageCode});
}

TEST(OptionsServerPage, PortThatIsNoNumberKeepsTheOldValue) {
  SheetHarness h;
  ServerPage p = OpenServer(h);
  // Unlike the multicast and TTL checks, a port that is no number only warns: Apply goes on, the
  // port keeps 554 and the notice is still sent.
  TypeInto(p.edit("portEdit"), "55x");
  Click(h.Apply(p.page));
  ASSERT_EQ(h.messages.size(), 1u);
  EXPECT_EQ(h.messages[0].text, "Please enter an integer.");
  EXPECT_EQ(h.settings.port, 554);
  EXPECT_EQ(h.notices, std::vector<int>{kServerPageCode}) << "Apply goes on with the value as read";
}

TEST(OptionsServerPage, EditsEnableApplyAndApplyStoresEveryField) {
  SheetHarness h;
  ServerPage p = OpenServer(h);
  // The first Apply clears the pending state so that the button starts disabled for the edit
  // checks.
  Click(h.Apply(p.page));
  EXPECT_FALSE(h.Apply(p.page)->isEnabled());
  ChooseEntry(p.method(), "HTTP/UVOX - Ultravox 3");
  TypeInto(p.edit("userEdit"), "dj");
  EXPECT_TRUE(h.Apply(p.page)->isEnabled());
  TypeInto(p.edit("passwordEdit"), "s3cret");
  TypeInto(p.edit("websiteEdit"), "http://radio.example/");
  TypeInto(p.edit("filenameEdit"), "/stream/1");
  TypeInto(p.edit("tlsCaFileEdit"), "/etc/ssl/radio-ca.pem");
  TypeInto(p.edit("tlsPinEdit"), "AB:CD");
  // Both clicks toggle, so the expected directoryListing 0 and connect 1 are the opposites of the
  // starting values.
  Click(h.Find<QCheckBox>(p.page, "directoryListingCheck"));
  Click(h.Find<QCheckBox>(p.page, "connectOnStartCheck"));
  Click(h.Apply(p.page));
  EXPECT_EQ(h.settings.streamMethod, 6);
  // URL and port were never typed; they come from the switch to the last method, which gives the
  // uvox scheme and port 8000.
  EXPECT_EQ(h.settings.url, u"uvox://stream.example.com");
  EXPECT_EQ(h.settings.user, u"dj");
  EXPECT_EQ(h.settings.password, u"s3cret");
  EXPECT_EQ(h.settings.streamUrl, u"http://radio.example/");
  EXPECT_EQ(h.settings.filename, u"/stream/1");
  EXPECT_EQ(h.settings.directoryListing, 0);
  EXPECT_EQ(h.settings.connect, 1);
  EXPECT_EQ(h.settings.port, 8000);
  EXPECT_EQ(h.settings.tlsCaFile, u"/etc/ssl/radio-ca.pem");
  EXPECT_EQ(h.settings.tlsPin, u"AB:CD");
}

}  // namespace
}  // namespace vantrel::testing
