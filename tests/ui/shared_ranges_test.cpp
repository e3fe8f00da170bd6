// The range of an integer setting is one value of its settings row: the
// options pages check a typed field against it and --set refuses a value
// outside it, with the same ends.
#include <QComboBox>
#include <QLineEdit>
#include <sstream>

#include "app/command_line.hpp"
#include "app/options_rules.hpp"
#include "app/settings_commands.hpp"
#include "options_test_support.hpp"
#include "settings/settings_catalog.hpp"

namespace vantrel::testing {
namespace {

struct PageField {
  const char* setting;
  const char* page;
  const char* list;    // the list that shows the field: method or source
  const char* choice;  // the entry chosen there
  const char* edit;
  int low, high;  // the range the page states
};

const PageField kFields[] = {
    {"Com Port", "Metadata", "sourceList", "Serial - Simian", "comPortEdit", 1, 50},
    {"Source Broadcast ID", "Metadata", "sourceList", "Vantrel-PC Local  Broadcast", "sourceChannelIdEdit", 1, 255},
    {"Nexgen Server Port", "Metadata", "sourceList", "Ethernet/TCP - NexGen", "nexgenPortEdit", 0, 65535},
    {"Boardcast ID", "Metadata", "sourceList", "Winamp Title", "channelIdEdit", 1, 255},
    {"TTL", "Destination Server", "methodList", "RTSP/RTP - Multicast", "ttlEdit", 0, 255},
};

LiveSettings HttpSettings() {
  LiveSettings s;
  s.streamMethod = 5;
  s.httpFamily = 1;
  s.url = u"http://icecast.example";
  return s;
}

// The messages the page shows for the field typed as `text` on Apply.
std::vector<std::string> PageMessages(const PageField& f, int value) {
  SheetHarness h(HttpSettings());
  h.Build();
  QWidget* page = h.OpenPage(f.page);
  ChooseEntry(h.Find<QComboBox>(page, f.list), f.choice);
  if (std::string(f.edit) == "ttlEdit") TypeInto(h.Find<QLineEdit>(page, "portEdit"), "6000");
  QLineEdit* edit = page->findChild<QLineEdit*>(f.edit);
  EXPECT_NE(edit, nullptr) << f.edit;
  if (edit == nullptr) return {"no field"};
  TypeInto(edit, QString::number(value));
  Click(h.Apply(page));
  std::vector<std::string> texts;
  for (const auto& m : h.messages) texts.push_back(m.text.toStdString());
  return texts;
}

// 0, or 2 with the reason, as --dump-settings --set NAME=VALUE answers.
int SetAnswer(const char* setting, int value, std::string* error) {
  CommandLine line;
  line.mode = CommandLine::Mode::kDumpSettings;
  line.overrides.emplace_back(setting, std::to_string(value));
  LiveSettings settings;
  return LoadSettingsForCommand(line, nullptr, settings, *error);
}

TEST(SharedRanges, PagesAndSetAnswerFromTheSameRow) {
  for (const PageField& f : kFields) {
    SCOPED_TRACE(f.setting);
    const SettingEntry* row = FindSetting(f.setting);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(row->rule.kind, ValueRule::Kind::kRange);
    EXPECT_EQ(row->rule.low, f.low);
    EXPECT_EQ(row->rule.high, f.high);
    const std::string pageText = EnterIntegerBetweenText(f.low, f.high);

    for (const int outside : {f.low - 1, f.high + 1}) {
      const std::vector<std::string> messages = PageMessages(f, outside);
      ASSERT_FALSE(messages.empty()) << outside;
      EXPECT_EQ(messages.front(), pageText) << outside;
      std::string error;
      EXPECT_EQ(SetAnswer(f.setting, outside, &error), 2) << outside;
      std::ostringstream want;
      want << '"' << f.setting << "\" must be an integer from " << f.low << " to " << f.high << ", not \"" << outside
           << '"';
      EXPECT_EQ(error, want.str());
    }
    for (const int inside : {f.low, f.high}) {
      for (const std::string& m : PageMessages(f, inside)) EXPECT_NE(m, pageText) << inside;
      std::string error;
      EXPECT_EQ(SetAnswer(f.setting, inside, &error), 0) << inside << ": " << error;
    }
  }
}

}  // namespace
}  // namespace vantrel::testing
