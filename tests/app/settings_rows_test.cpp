// What the rows of the settings table add beside their place in the store:
// the operator's forms of a value, the store-only options and their store.
#include <gtest/gtest.h>

#include "app/command_line.hpp"
#include "app/on_air_options.hpp"
#include "app/options_rules.hpp"
#include "app/settings_commands.hpp"
#include "settings/memory_settings_store.hpp"
#include "settings/settings_catalog.hpp"
#include "settings/settings_store.hpp"
#include "settings/text_convert.hpp"

namespace vantrel {
namespace {

int SetOne(const std::string& name, const std::string& value, LiveSettings& settings, std::string& error) {
  CommandLine line;
  line.mode = CommandLine::Mode::kDumpSettings;
  line.overrides.emplace_back(name, value);
  return LoadSettingsForCommand(line, nullptr, settings, error);
}

// The client address takes the dotted form the NexGen panel shows as well
// as the packed integer, and stores the integer the panel stores for it.
TEST(SettingsRows, NexgenClientAddressTakesTheDottedForm) {
  struct Case {
    const char* text;
    bool accepted;
  } cases[] = {{"10.1.2.3", true},     {"127.0.0.1", true},  {"255.255.255.255", true}, {"0.0.0.0", true},
               {"167838211", true},    {"-1", true},         {"10.1.2", false},         {"10.1.2.3.4", false},
               {"256.1.2.3", false},   {"10.1.2.3 ", false}, {"10..2.3", false},        {"a.b.c.d", false},
               {"10.1.2.0003", false}, {"", false}};
  for (const Case& c : cases) {
    LiveSettings s;
    std::string error;
    const int rc = SetOne("Nexgen Client IP", c.text, s, error);
    EXPECT_EQ(rc == 0, c.accepted) << c.text << ": " << error;
    if (!c.accepted) continue;
    const std::u16string typed = Utf8ToUtf16(c.text);
    if (typed.find(u'.') != std::u16string::npos) {
      // The panel's own reading of the same text, and its display of the result.
      EXPECT_EQ(std::optional<int>(s.nexgenClientIp), ParseIpv4(typed)) << c.text;
      EXPECT_EQ(Ipv4Text(s.nexgenClientIp), typed) << c.text;
    } else {
      EXPECT_EQ(std::to_string(s.nexgenClientIp), c.text);
    }
  }
  LiveSettings s;
  std::string error;
  ASSERT_EQ(SetOne("Nexgen Client IP", "10.1.2.3", s, error), 0) << error;
  EXPECT_EQ(s.nexgenClientIp, (10 << 24) | (1 << 16) | (2 << 8) | 3);
  // The listening address is kept as text, and only as an address.
  for (const char* bind : {"127.0.0.1", "0.0.0.0"}) {
    EXPECT_EQ(SetOne("Nexgen Bind Address", bind, s, error), 0) << bind << ": " << error;
    EXPECT_EQ(s.nexgenBindAddress, Utf8ToUtf16(bind));
  }
  for (const char* bind : {"localhost", "127.0.0", "", "127.0.0.1:80"}) {
    EXPECT_EQ(SetOne("Nexgen Bind Address", bind, s, error), 2) << bind;
    EXPECT_EQ(error, std::string("\"Nexgen Bind Address\" must be an IPv4 address a.b.c.d, not \"") + bind + "\"");
  }
}

// The recording and dead-air options are rows of the store-only table: the
// command line's --set takes them within their ranges, the store's group and
// value names are the ones earlier builds read, an out-of-range stored value
// is brought into the range, and a store that never held them stays without
// them when the settings are saved.
TEST(SettingsRows, OnAirOptionsAreStoreOnlyRows) {
  MemorySettingsStore store;
  store.values[{"On Air", "Record Folder"}] = std::u16string(u"/srv/r\u00e9c");
  store.values[{"On Air", "Silence Level"}] = -500;
  store.values[{"On Air", "Record Split Minutes"}] = 5000;
  store.values[{"On Air", "On Audio"}] = std::u16string(u"/bin/true");
  const OnAirOptions fromStore = OnAirOptions::FromStore(store);
  EXPECT_EQ(fromStore.recordFolder,
            "/srv/r\xC3\xA9"
            "c");
  EXPECT_EQ(fromStore.silenceLevelDb, -100);
  EXPECT_EQ(fromStore.recordSplitMinutes, 1440);
  EXPECT_EQ(fromStore.silenceSeconds, 15);
  EXPECT_EQ(fromStore.onAudio, "/bin/true");

  struct Case {
    const char* name;
    const char* value;
    int rc;
  } cases[] = {{"Silence Level", "-100", 0},
               {"Silence Level", "1", 2},
               {"Silence Seconds", "86400", 0},
               {"Silence Seconds", "-1", 2},
               {"Record Split Minutes", "0", 2},
               {"Record Folder", "/tmp/x", 0},
               {"On Silence", "/usr/bin/logger dead air", 0}};
  for (const Case& c : cases) {
    LiveSettings s;
    std::string error;
    EXPECT_EQ(SetOne(c.name, c.value, s, error), c.rc) << c.name << "=" << c.value << ": " << error;
    if (c.rc == 0) {
      EXPECT_EQ(GetValueText(s, c.name), c.value);
    }
  }

  // Saving defaults leaves a store without the group untouched by it.
  MemorySettingsStore fresh;
  SaveRegistrySettings(fresh, LiveSettings{});
  for (const auto& [key, value] : fresh.values) EXPECT_NE(key.first, "On Air") << key.second;
  // A value set is written; put back to the default, the default is written
  // over it.
  LiveSettings s;
  s.silenceSeconds = 3;
  SaveRegistrySettings(fresh, s);
  EXPECT_EQ(std::get<int>(fresh.values.at({"On Air", "Silence Seconds"})), 3);
  s.silenceSeconds = 15;
  SaveRegistrySettings(fresh, s);
  EXPECT_EQ(std::get<int>(fresh.values.at({"On Air", "Silence Seconds"})), 15);
  EXPECT_EQ(fresh.values.count({"On Air", "Record Folder"}), 0u);
}

// The dump lists a row dumped only when set just when it is set.
TEST(SettingsRows, DumpListsNewOptionsOnlyWhenSet) {
  LiveSettings s;
  std::string plain = DumpSettingsText(s, false);
  EXPECT_EQ(plain.find("Silence Level="), std::string::npos) << plain;
  EXPECT_NE(plain.find("TLS CA File=\n"), std::string::npos) << plain;
  s.silenceLevelDb = -40;
  const std::string set = DumpSettingsText(s, false);
  EXPECT_NE(set.find("Audio Device=\nSilence Level=-40\nBitrate Text="), std::string::npos) << set;
}

}  // namespace
}  // namespace vantrel
