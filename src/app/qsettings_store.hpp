#pragma once

#include <memory>
#include <string>

#include "settings/settings_store.hpp"

class QSettings;

namespace vantrel {

// The per-user settings store on QSettings: an INI file with the groups
// "Encoder Settings" and "Metadata Settings" and the registry's value names;
// integers, texts and byte blobs, the caller's default for an absent value
// (or one of another type). The file holds the enciphered password, so it is
// created with mode 0600 and put back to 0600 on every flush. Main thread.
class QSettingsStore : public SettingsStore {
 public:
  // $XDG_CONFIG_HOME/Halvern/vantrel-pc.conf, or ~/.config/... without it.
  QSettingsStore();
  explicit QSettingsStore(const std::string& path);
  ~QSettingsStore() override;
  QSettingsStore(const QSettingsStore&) = delete;
  QSettingsStore& operator=(const QSettingsStore&) = delete;

  static std::string DefaultPath();
  const std::string& Path() const { return path_; }

  int ReadInt(const std::string& section, const std::string& name, int defaultValue) override;
  std::u16string ReadText(const std::string& section, const std::string& name,
                          const std::u16string& defaultValue) override;
  std::optional<std::vector<std::uint8_t>> ReadBlob(const std::string& section, const std::string& name) override;

  bool Contains(const std::string& section, const std::string& name) override;
  void WriteInt(const std::string& section, const std::string& name, int value) override;
  void WriteText(const std::string& section, const std::string& name, const std::u16string& value) override;
  void WriteBlob(const std::string& section, const std::string& name, const std::vector<std::uint8_t>& value) override;

  // Writes pending values to the file. Failures are not reported, as with
  // the registry; the file mode is restored to 0600 afterwards.
  void Flush() override;

 private:
  void PrepareFile();

  std::string path_;
  bool prepared_ = false;  // the file and its folders exist with their modes
  std::unique_ptr<QSettings> settings_;
};

}  // namespace vantrel
