/*
 * Checks the store-based settings: loading from an empty store, the save and load order, round
 * trips of every value, the stream method clamp, the enciphered password blob and the settings
 * that live only in the store. MemorySettingsStore records values together with the order of
 * writes and reads, so the tests can check both the keys and the sequence of calls. It also checks
 * URL splitting into host and ignored parts, and the catalog's text get and set functions,
 * including which inputs are rejected.
 */
#include "settings/settings_store.hpp"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "settings/encoding_lists.hpp"
#include "settings/memory_settings_store.hpp"
#include "settings/password_cipher.hpp"
#include "settings/settings_catalog.hpp"
#include "settings/settings_file.hpp"
#include "settings/text_convert.hpp"

namespace vantrel {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// E and M are the two sections that store keys are paired with.
constexpr const char* E = "Encoder Settings";
constexpr const char* M = "Metadata Settings";

TEST(SettingsStoreTest, EmptyStoreGivesTheDefaultsAndSelectionTexts) {
  MemorySettingsStore store;
  LiveSettings s;
  s.streamMethod = 5;
  s.password = u"left over";
  // The empty store gives defaults even for fields set beforehand: stream method 5 and the
  // left-over password are reset, not kept.
  LoadRegistrySettings(store, s);
  const Pairs defaults = {{"Bitrate", "13"},
                          {"Encoder", "0"},
                          {"Sample Rate", "1"},
                          {"Channel", "1"},
                          {"Optimize", "0"},
                          {"Audio Port No", "0"},
                          {"Stream Name", "Halvern Vantrel-PC Encoder"},
                          {"Stream Description", "Hi-Fi Internet Audio"},
                          {"Stream Method", "0"},
                          {"Title", "Hi-Fi Internet Stream"},
                          {"Genre", "Various"},
                          {"MetersOnOff", "1"},
                          {"Port", "554"},
                          {"TTL", "1"},
                          {"User", ""},
                          {"RTSP Type", "0"},
                          {"Metadata Type", "0"},
                          {"Enabled", "0"},
                          {"File Location", ""},
                          {"Com Port", "1"},
                          {"OtsDJ Server Port", "80"},
                          {"Directory Listing", "1"},
                          {"Boardcast ID", "1"},
                          {"Enable Local Broadcast", "0"},
                          {"Source Broadcast ID", "1"},
                          {"Nexgen Server Port", "8200"},
                          {"Nexgen Client IP", "167772414"},
                          {"Pass", ""},
                          {"Filename", "stream.sdp"},
                          {"Connect", "0"}};
  // GetValueText returns an optional string, so each comparison also checks that the name is found
  // in the catalog.
  for (const auto& [name, value] : defaults) EXPECT_EQ(GetValueText(s, name), value) << name;
  // Example hosts are ours to choose, but the schemes are fixed.
  EXPECT_EQ(GetValueText(s, "URL")->rfind("rtsp://", 0), 0u);
  EXPECT_EQ(GetValueText(s, "OtsDJ Server")->rfind("http://", 0), 0u);
  EXPECT_EQ(GetValueText(s, "Stream URL")->rfind("http://", 0), 0u);
  EXPECT_EQ(s.httpFamily, 0);
  EXPECT_EQ(s.serverHost, s.url.substr(7));

  // DeriveSelectionTexts turns the stored indices into display labels. For example, bitrate index
  // 13 gives "32 kbps".
  DeriveSelectionTexts(s);
  EXPECT_EQ(s.bitrateText, u"32 kbps");
  EXPECT_EQ(s.codecText, u"aacPlus");
  EXPECT_EQ(s.sampleRateText, u"44.1 kHz");
  EXPECT_EQ(s.channelText, u"Stereo");
  EXPECT_EQ(s.optimizeText, u"Default");
  EXPECT_EQ(s.captureDeviceId, -1);
}

TEST(SettingsStoreTest, SavesInTableOrderAndLoadsInItsOwnOrder) {
  MemorySettingsStore store;
  // With default settings the save writes 37 keys. It follows the catalog order and writes none of
  // the six record and silence entries.
  SaveRegistrySettings(store, LiveSettings{});
  const std::vector<MemorySettingsStore::Key> saveOrder = {{E, "Bitrate"},
                                                           {E, "Encoder"},
                                                           {E, "Sample Rate"},
                                                           {E, "Channel"},
                                                           {E, "Optimize"},
                                                           {E, "Audio Port No"},
                                                           {E, "Stream Name"},
                                                           {E, "Stream Description"},
                                                           {E, "Stream Method"},
                                                           {E, "Title"},
                                                           {E, "Genre"},
                                                           {E, "MetersOnOff"},
                                                           {E, "URL"},
                                                           {E, "Port"},
                                                           {E, "TTL"},
                                                           {E, "User"},
                                                           {E, "RTSP Type"},
                                                           {M, "Metadata Type"},
                                                           {M, "Enabled"},
                                                           {M, "File Location"},
                                                           {M, "Com Port"},
                                                           {M, "OtsDJ Server"},
                                                           {M, "OtsDJ Server Port"},
                                                           {M, "Stream URL"},
                                                           {M, "Directory Listing"},
                                                           {M, "Boardcast ID"},
                                                           {M, "Enable Local Broadcast"},
                                                           {M, "Source Broadcast ID"},
                                                           {M, "Nexgen Server Port"},
                                                           {M, "Nexgen Client IP"},
                                                           {E, "Pass"},
                                                           {E, "Filename"},
                                                           {E, "Connect"},
                                                           {E, "TLS CA File"},
                                                           {E, "TLS Pin"},
                                                           {M, "Nexgen Bind Address"},
                                                           {E, "Audio Device"}};
  EXPECT_EQ(store.writeOrder, saveOrder);

  LiveSettings s;
  LoadRegistrySettings(store, s);
  std::vector<std::string> loadOrder;
  // Only the names are kept, since the sections were already checked in the write order above.
  for (const auto& key : store.readOrder) loadOrder.push_back(key.second);
  // Loading reads in settings-file field order, starting with Audio Port No and Stream Method,
  // then reads the store-only names. That is 43 reads, matching the catalog size checked below.
  const std::vector<std::string> expected = {"Audio Port No",
                                             "Stream Method",
                                             "URL",
                                             "Port",
                                             "TTL",
                                             "User",
                                             "Bitrate",
                                             "Encoder",
                                             "Sample Rate",
                                             "Channel",
                                             "Optimize",
                                             "RTSP Type",
                                             "Stream Name",
                                             "Stream Description",
                                             "Title",
                                             "Genre",
                                             "MetersOnOff",
                                             "Metadata Type",
                                             "Enabled",
                                             "File Location",
                                             "Com Port",
                                             "OtsDJ Server",
                                             "OtsDJ Server Port",
                                             "Directory Listing",
                                             "Stream URL",
                                             "Boardcast ID",
                                             "Enable Local Broadcast",
                                             "Source Broadcast ID",
                                             "Nexgen Server Port",
                                             "Nexgen Client IP",
                                             "Pass",
                                             "Filename",
                                             "Connect",
                                             "TLS CA File",
                                             "TLS Pin",
                                             "Nexgen Bind Address",
                                             "Audio Device",
                                             "Record Folder",
                                             "Record Split Minutes",
                                             "Silence Level",
                                             "Silence Seconds",
                                             "On Silence",
                                             "On Audio"};
  EXPECT_EQ(loadOrder, expected);
}

TEST(SettingsStoreTest, StoreOnlySettingsStayOutOfSettingsFiles) {
  LiveSettings plain;
  LiveSettings extra;
  extra.tlsCaFile = u"/etc/ssl/private-ca.pem";
  extra.tlsPin = u"AB:CD";
  extra.nexgenBindAddress = u"127.0.0.1";
  extra.audioDeviceName = "pulse:@DEFAULT_MONITOR@";
  extra.recordFolder = "/srv/rec";
  extra.recordSplitMinutes = 30;
  extra.silenceLevelDb = -60;
  extra.silenceSeconds = 0;
  extra.onSilence = "/bin/true";
  extra.onAudio = "/bin/false";
  // None of the ten store-only fields change the serialized file bytes.
  EXPECT_EQ(SerializeSettings(extra), SerializeSettings(plain));
  const std::set<std::string> storeOnlyNames = {
      "TLS CA File",          "TLS Pin",       "Nexgen Bind Address", "Audio Device", "Record Folder",
      "Record Split Minutes", "Silence Level", "Silence Seconds",     "On Silence",   "On Audio"};
  for (const SettingEntry& entry : SettingsCatalog()) {
    const bool storeOnly = storeOnlyNames.count(entry.name) != 0;
    // A negative filePosition marks exactly the store-only entries. Every other catalog entry has
    // a place in the file.
    EXPECT_EQ(entry.filePosition < 0, storeOnly) << entry.name;
  }
  // A run from a settings file takes them from the store.
  MemorySettingsStore store;
  SaveRegistrySettings(store, extra);
  LiveSettings fromFile;
  // LoadStoreOnlySettings fills only the store-only fields, so the other fields keep their
  // defaults, as the port check shows.
  LoadStoreOnlySettings(store, fromFile);
  EXPECT_EQ(fromFile.tlsCaFile, extra.tlsCaFile);
  EXPECT_EQ(fromFile.tlsPin, extra.tlsPin);
  EXPECT_EQ(fromFile.nexgenBindAddress, extra.nexgenBindAddress);
  EXPECT_EQ(fromFile.audioDeviceName, extra.audioDeviceName);
  EXPECT_EQ(fromFile.recordFolder, extra.recordFolder);
  EXPECT_EQ(fromFile.recordSplitMinutes, extra.recordSplitMinutes);
  EXPECT_EQ(fromFile.silenceLevelDb, extra.silenceLevelDb);
  EXPECT_EQ(fromFile.silenceSeconds, extra.silenceSeconds);
  EXPECT_EQ(fromFile.onSilence, extra.onSilence);
  EXPECT_EQ(fromFile.onAudio, extra.onAudio);
  EXPECT_EQ(fromFile.port, plain.port);  // and nothing else
}

// Every value changed away from its default survives save and load.
TEST(SettingsStoreTest, RoundTripOfEveryValue) {
  const Pairs values = {{"Bitrate", "9"},
                        {"Encoder", "1"},
                        {"Sample Rate", "2"},
                        {"Channel", "0"},
                        {"Optimize", "1"},
                        {"Audio Port No", "3"},
                        {"Stream Name", "Radio \xC3\x9C"},
                        {"Stream Description", "Talk"},
                        {"Stream Method", "5"},
                        {"Title", "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5"},
                        {"Genre", "Jazz"},
                        {"MetersOnOff", "0"},
                        {"URL", "http://127.0.0.1"},
                        {"Port", "8000"},
                        {"TTL", "16"},
                        {"User", "source"},
                        {"RTSP Type", "1"},
                        {"Metadata Type", "6"},
                        {"Enabled", "1"},
                        {"File Location", "/tmp/now.txt"},
                        {"Com Port", "2"},
                        {"OtsDJ Server", "http://127.0.0.2"},
                        {"OtsDJ Server Port", "8080"},
                        {"Stream URL", "http://127.0.0.3/"},
                        {"Directory Listing", "0"},
                        {"Boardcast ID", "4"},
                        {"Enable Local Broadcast", "1"},
                        {"Source Broadcast ID", "3"},
                        {"Nexgen Server Port", "9000"},
                        {"Nexgen Client IP", "2130706433"},
                        {"Pass",
                         "s\xC3\xA9"
                         "cret"},
                        {"Filename", "live"},
                        {"Connect", "1"}};
  LiveSettings original;
  // SetValueFromText returns false for unknown names or unparsable text, so any rejected value
  // stops the test here.
  for (const auto& [name, value] : values) ASSERT_TRUE(SetValueFromText(original, name, value)) << name;
  RecomputeDerived(original);

  MemorySettingsStore store;
  SaveRegistrySettings(store, original);
  // The title is held as UTF-8 in LiveSettings but stored as UTF-16 text.
  EXPECT_EQ(std::get<std::u16string>(store.values.at({E, "Title"})), u"Caf\u00e9 \u65e5\u672c \U0001F3B5");
  LiveSettings loaded;
  LoadRegistrySettings(store, loaded);
  // Reading back through GetValueText must reproduce the input text exactly, including the UTF-8
  // of the title and the password.
  for (const auto& [name, value] : values) EXPECT_EQ(GetValueText(loaded, name), value) << name;
  EXPECT_EQ(loaded, original);
  EXPECT_EQ(loaded.httpFamily, 1);
  EXPECT_EQ(loaded.serverHost, u"127.0.0.1");
}

TEST(SettingsStoreTest, StreamMethodIsClampedOnLoading) {
  const std::vector<std::pair<int, int>> cases = {{0, 0}, {2, 2}, {3, 3},  {6, 6},
                                                  {7, 6}, {9, 6}, {-1, 6}, {INT32_MIN, 6}};
  for (const auto& [stored, loaded] : cases) {
    MemorySettingsStore store;
    // The store value is held as an integer, so the clamp is tested on raw stored numbers, down to
    // INT32_MIN.
    store.values[{E, "Stream Method"}] = stored;
    LiveSettings s;
    LoadRegistrySettings(store, s);
    EXPECT_EQ(s.streamMethod, loaded) << stored;
    EXPECT_EQ(s.httpFamily, loaded >= 3 ? 1 : 0) << stored;
  }
}

TEST(SettingsStoreTest, PasswordBlobs) {
  // An empty password gives an empty blob, and an empty blob decodes to an empty text.
  EXPECT_TRUE(EncodePasswordBlob(u"").empty());
  EXPECT_EQ(DecodePasswordBlob({}), u"");

  auto blob = EncodePasswordBlob(u"abc");
  // Three UTF-16 code units take 6 bytes, enciphered with the same cipher the settings file uses.
  ASSERT_EQ(blob.size(), 6u);
  // Enciphered: the clear UTF-16LE bytes are not what is stored.
  EXPECT_NE(blob, (std::vector<std::uint8_t>{'a', 0, 'b', 0, 'c', 0}));
  EXPECT_EQ(DecodePasswordBlob(blob), u"abc");

  // A 7-byte blob: the odd last byte is ignored.
  std::vector<std::uint8_t> seven = {'a', 0, 'b', 0, 'c', 0, 'x'};
  PasswordCipher().Encipher(seven.data(), seven.size());
  // Decoding reads whole 2-byte units only, so the seventh byte has no effect.
  EXPECT_EQ(DecodePasswordBlob(seven), u"abc");

  // The text ends at its first zero code unit.
  std::vector<std::uint8_t> withZero = {'a', 0, 0, 0, 'c', 0};
  PasswordCipher().Encipher(withZero.data(), withZero.size());
  // The zero unit at bytes 2 and 3 ends the text, so "c" after it is dropped.
  EXPECT_EQ(DecodePasswordBlob(withZero), u"a");

  MemorySettingsStore store;
  LiveSettings s;
  SaveRegistrySettings(store, s);
  // Even an empty password is stored as a byte vector under "Pass", not as a missing key.
  EXPECT_TRUE(std::get<std::vector<std::uint8_t>>(store.values.at({E, "Pass"})).empty());
  s.password = u"p\u00e4\u00df\u20ac";
  SaveRegistrySettings(store, s);
  // The four characters are all in the BMP, so they take one UTF-16 unit each: 8 bytes. Saving
  // again into the same store replaces the earlier blob.
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(store.values.at({E, "Pass"})).size(), 8u);
  LiveSettings loaded;
  LoadRegistrySettings(store, loaded);
  EXPECT_EQ(loaded.password, s.password);
}

// The host is the text up to the first ":" or "/" after the scheme; IPv6
// literals in brackets (or bare); what else the URL carries is named once.
TEST(ServerUrlTest, HostAndIgnoredParts) {
  struct Case {
    std::u16string url, host;
    bool ipv6;
    std::string ignored, display;
  };
  const std::vector<Case> cases = {
      {u"http://host.example", u"host.example", false, "", "host.example"},
      {u"http://host:8000/", u"host", false, "port 8000", "host"},
      {u"http://host/x", u"host", false, "path /x", "host"},
      {u"http://host:8000/live/a", u"host", false, "port 8000, path /live/a", "host"},
      {u"ftp://host", u"host", false, "scheme ftp", "host"},
      {u"rtsp://host:554/live", u"host", false, "port 554, path /live", "host"},
      {u"uvox://uvox://x", u"uvox", false, "path //x", "uvox"},
      {u"HTTP://x", u"x", false, "", "x"},
      {u"127.0.0.1", u"127.0.0.1", false, "", "127.0.0.1"},
      {u"  http://127.0.0.1:8000  ", u"127.0.0.1", false, "port 8000", "127.0.0.1"},
      {u"http://[::1]:8000/stream", u"::1", true, "port 8000, path /stream", "[::1]"},
      {u"[fd00::2]", u"fd00::2", true, "", "[fd00::2]"},
      {u"http://[::1", u"::1", true, "", "[::1]"},
      {u"::1", u"::1", true, "", "[::1]"},
      {u"http://fe80::1/x", u"fe80::1", true, "path /x", "[fe80::1]"},
      {u"h\u00e9te:80", u"h\u00e9te", false, "port 80", "h\u00e9te"},
      {u"", u"", false, "", ""},
  };
  for (const auto& c : cases) {
    const ServerUrlParts parts = ParseServerUrl(c.url);
    const std::string trace = Utf16ToUtf8(c.url);
    EXPECT_EQ(parts.host, c.host) << trace;
    EXPECT_EQ(parts.ipv6, c.ipv6) << trace;
    // ServerHostFromUrl must agree with the host field of the full parse for every case.
    EXPECT_EQ(ServerHostFromUrl(c.url), c.host) << trace;
    EXPECT_EQ(IgnoredUrlParts(parts), c.ignored) << trace;
    // HostForDisplay puts brackets around IPv6 hosts only, so "::1" is shown as "[::1]".
    EXPECT_EQ(Utf16ToUtf8(HostForDisplay(parts.host)), c.display) << trace;
  }
}

TEST(SettingsCatalogTest, ValuesAsText) {
  LiveSettings s;
  struct Case {
    std::string name, text;
    bool accepted;
    std::string readBack;
  };
  // A rejected text leaves the previous value in place, which is why "80x", an empty text and
  // 2147483648 (one past INT32_MAX) all read back as -5. Stream method values are accepted but
  // clamped to 6.
  const std::vector<Case> cases = {
      {"Port", "8000", true, "8000"},
      {"Port", "-5", true, "-5"},
      {"Port", "80x", false, "-5"},
      {"Port", "", false, "-5"},
      {"Port", "2147483648", false, "-5"},
      {"Nexgen Client IP", "-2147483648", true, "-2147483648"},
      {"Stream Method", "9", true, "6"},
      {"Stream Method", "-1", true, "6"},
      {"Pass",
       "s\xC3\xA9"
       "cret",
       true,
       "s\xC3\xA9"
       "cret"},
      {"Title", "\xE2\x99\xAB", true, "\xE2\x99\xAB"},
      {"port", "1", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetValueFromText(s, c.name, c.text), c.accepted) << c.name << "=" << c.text;
    // Names are matched case-sensitively, so "port" finds no entry and GetValueText gives no value
    // for it.
    if (FindSetting(c.name) != nullptr) {
      EXPECT_EQ(GetValueText(s, c.name), c.readBack) << c.name;
    } else {
      EXPECT_FALSE(GetValueText(s, c.name).has_value());
    }
  }
  // The UTF-8 text of "Pass" is stored as UTF-16 in the password field.
  EXPECT_EQ(s.password, u"s\u00e9cret");
  // 43 is the number of catalog entries, and it equals the 43 names read by LoadRegistrySettings.
  EXPECT_EQ(SettingsCatalog().size(), 43u);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// The input chosen by name lives in the store beside "Audio Port No" and in
// no settings file: a file is the same bytes with or without it, and loading
// a file keeps it.
TEST(SettingsStoreTest, InputNameIsKeptInTheStoreOnly) {
  LiveSettings chosen;
  chosen.audioDeviceName = "pulse:alsa_output.pci-0000_00_1b.0.analog-stereo.monitor";
  MemorySettingsStore store;
  SaveRegistrySettings(store, chosen);
  // The device name is stored as UTF-16 text under the encoder section.
  EXPECT_EQ(std::get<std::u16string>(store.values.at({E, "Audio Device"})),
            u"pulse:alsa_output.pci-0000_00_1b.0.analog-stereo.monitor");
  LiveSettings loaded;
  LoadRegistrySettings(store, loaded);
  EXPECT_EQ(loaded.audioDeviceName, chosen.audioDeviceName);

  // A file written with a device name is byte for byte the same as one written from defaults.
  EXPECT_EQ(SerializeSettings(chosen), SerializeSettings(LiveSettings{}));
  std::string message;
  // Parsing a file made from defaults does not touch audioDeviceName, so the name loaded from the
  // store survives.
  ASSERT_EQ(ParseSettingsBytes(SerializeSettings(LiveSettings{}), loaded, message), 0) << message;
  EXPECT_EQ(loaded.audioDeviceName, chosen.audioDeviceName);
}

}  // namespace
}  // namespace vantrel
