/*
 * Checks QSettingsStore, which keeps settings in an INI file at a given path. Each fixture test
 * gets a fresh temporary directory, and the config file sits two levels down inside it. Loading
 * from a missing file must give the same LiveSettings as loading from an empty
 * MemorySettingsStore, and a save followed by a load must round-trip exactly. The tests also check
 * that the password is stored as a blob that is not plain UTF-16, that a value of the wrong type
 * falls back to the default, that the file is made owner-only, and that DefaultPath follows
 * XDG_CONFIG_HOME or HOME.
 */
#include "app/qsettings_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSettings>
#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "settings/memory_settings_store.hpp"
#include "settings/settings_catalog.hpp"

namespace vantrel {
namespace {

class QSettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vantrel-qsettings-XXXXXX";
    // mkdtemp fills in the XXXXXX of the writable pattern in place and returns it.
    dir_ = ::mkdtemp(pattern);
    // The file's parent directories do not exist yet, so the store has to create them on its first
    // write.
    path_ = dir_ + "/config/Halvern/vantrel-pc.conf";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Returns only the permission bits, or 0 when the file is missing.
  unsigned Mode() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(QSettingsStoreTest, FreshFileGivesTheDefaultsAndIsOwnerOnly) {
  LiveSettings fromQ;
  // Port is set to 1 so the comparison below proves that loading overwrites it with the default.
  fromQ.port = 1;
  {
    QSettingsStore store(path_);
    LoadRegistrySettings(store, fromQ);
    EXPECT_FALSE(store.ReadBlob("Encoder Settings", "Pass").has_value());
  }
  // Reading alone leaves no file behind; the first write makes it owner-only.
  EXPECT_FALSE(std::filesystem::exists(path_));
  {
    QSettingsStore store(path_);
    store.WriteInt("Encoder Settings", "Port", 554);
  }
  EXPECT_EQ(Mode(), 0600u);
  MemorySettingsStore empty;
  LiveSettings fromMemory;
  LoadRegistrySettings(empty, fromMemory);
  // LiveSettings must support == for this whole-struct comparison.
  EXPECT_EQ(fromQ, fromMemory);
}

TEST_F(QSettingsStoreTest, RoundTripThroughTheFile) {
  LiveSettings original;
  // The title and stream name contain characters that INI syntax treats specially (";", "=", ",",
  // brackets, quotes, "%20"), so they test escaping in the file. The port and client IP are
  // negative, and the filename is empty.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"Bitrate", "3"},
      {"Stream Method", "6"},
      {"URL", "uvox://127.0.0.1"},
      {"Port", "-7"},
      {"Title", "Caf\xC3\xA9 \xF0\x9F\x8E\xB5; a=b, [x] %20"},
      {"Pass", "p\xC3\xA4ss"},
      {"Stream Name", "Name with = and ; and \"quotes\""},
      {"File Location", "/tmp/a b/c.txt"},
      {"Nexgen Client IP", "-1"},
      {"Enable Local Broadcast", "1"},
      {"Filename", ""}};
  for (const auto& [name, value] : values) ASSERT_TRUE(SetValueFromText(original, name, value)) << name;
  RecomputeDerived(original);
  {
    QSettingsStore store(path_);
    SaveRegistrySettings(store, original);
    EXPECT_EQ(Mode(), 0600u);
  }
  {
    QSettings ini(QString::fromStdString(path_), QSettings::IniFormat);
    // Only these two sections may appear in the file.
    EXPECT_EQ(ini.childGroups(), (QStringList{"Encoder Settings", "Metadata Settings"}));
    EXPECT_EQ(ini.value("Encoder Settings/Port").toInt(), -7);
    EXPECT_EQ(ini.value("Metadata Settings/Enable Local Broadcast").toInt(), 1);
    // The password is not kept in clear.
    EXPECT_EQ(ini.value("Encoder Settings/Pass").typeId(), QMetaType::QByteArray);
    // The blob must differ from the UTF-16LE bytes of the plain password.
    EXPECT_NE(ini.value("Encoder Settings/Pass").toByteArray(), QByteArray("p\0\xE4\0s\0s\0", 8));
  }
  LiveSettings loaded;
  {
    QSettingsStore store(path_);
    LoadRegistrySettings(store, loaded);
  }
  EXPECT_EQ(loaded, original);
}

TEST_F(QSettingsStoreTest, EmptyPasswordIsAnEmptyBlob) {
  {
    QSettingsStore store(path_);
    SaveRegistrySettings(store, LiveSettings{});
  }
  QSettingsStore store(path_);
  const auto blob = store.ReadBlob("Encoder Settings", "Pass");
  // An empty password is saved as a present, empty blob, not as a missing key.
  ASSERT_TRUE(blob.has_value());
  EXPECT_TRUE(blob->empty());
}

TEST_F(QSettingsStoreTest, ValuesOfAnotherTypeGiveTheDefault) {
  {
    QSettingsStore store(path_);
    store.WriteText("Encoder Settings", "Port", u"not a number");
    store.WriteInt("Encoder Settings", "Pass", 5);
    store.WriteBlob("Encoder Settings", "User", {1, 2});
  }
  QSettingsStore store(path_);
  // Each read of a key holding another type returns the caller's default, or nullopt for a blob. A
  // key found only in another section does not count.
  EXPECT_EQ(store.ReadInt("Encoder Settings", "Port", 554), 554);
  EXPECT_FALSE(store.ReadBlob("Encoder Settings", "Pass").has_value());
  EXPECT_EQ(store.ReadText("Encoder Settings", "User", u"dflt"), u"dflt");
  EXPECT_EQ(store.ReadInt("Metadata Settings", "Port", 9), 9);  // other section
}

TEST_F(QSettingsStoreTest, LooserExistingFileIsPutBackToOwnerOnly) {
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
  { std::ofstream(path_) << "[Encoder%20Settings]\nPort=8000\n"; }
  ::chmod(path_.c_str(), 0644);
  // The file is written by hand with the section name percent-encoded, as QSettings does for
  // spaces, and with mode 0644. The store reads it, and after a write and Flush the mode must be
  // 0600.
  QSettingsStore store(path_);
  EXPECT_EQ(store.ReadInt("Encoder Settings", "Port", 554), 8000);
  store.WriteInt("Encoder Settings", "TTL", 2);
  store.Flush();
  EXPECT_EQ(Mode(), 0600u);
}

TEST(QSettingsStorePathTest, DefaultPathFollowsXdgConfigHome) {
  const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
  // The value is copied because the pointer from getenv may not survive the setenv below. When it
  // was unset at the start, it is left unset.
  const std::string saved = oldXdg != nullptr ? oldXdg : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
  EXPECT_EQ(QSettingsStore::DefaultPath(), "/tmp/xdg-test/Halvern/vantrel-pc.conf");
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_NE(std::getenv("HOME"), nullptr);
  EXPECT_EQ(QSettingsStore::DefaultPath(), std::string(std::getenv("HOME")) + "/.config/Halvern/vantrel-pc.conf");
  if (oldXdg != nullptr) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace vantrel
