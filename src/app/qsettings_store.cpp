/*
 * Stores integers, texts and byte blobs as INI values through QSettings, each under a
 * "section/name" key. Reads never prepare the file. The first write runs PrepareFile, which
 * creates the parent folders and the file with owner-only modes before QSettings writes anything.
 * Flush syncs and re-applies mode 0600, but only after such a write, and the destructor calls it.
 * A read of an absent key, or of a key holding another kind of value, returns the caller's
 * default, or nullopt for blobs.
 */
#include "app/qsettings_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <cstdlib>

#include "core/unique_fd.hpp"

namespace vantrel {

namespace {

// QSettings reads '/' as its group separator, so section "a" and name "b" give key "a/b", which is
// value b in group [a].
QString Key(const std::string& section, const std::string& name) {
  return QString::fromStdString(section) + QLatin1Char('/') + QString::fromStdString(name);
}

// Blobs are recognised by the variant's type, so ReadInt and ReadText turn stored bytes away
// rather than converting them.
bool IsBlob(const QVariant& v) { return v.typeId() == QMetaType::QByteArray; }

// mkdir -p with owner-only folders for the ones we create.
void MakeParents(const std::string& path) {
  // The search starts at index 1 so the leading '/' of an absolute path makes no empty mkdir. For
  // "/x/y/f.conf" it makes "/x" and then "/x/y", never the file itself. Errors such as an existing
  // folder are ignored, and existing folders keep their mode.
  for (std::size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    ::mkdir(path.substr(0, pos).c_str(), 0700);
  }
}

}  // namespace

QSettingsStore::QSettingsStore() : QSettingsStore(DefaultPath()) {}

QSettingsStore::QSettingsStore(const std::string& path) : path_(path) {
  // The file is made only by the first write: reading a store that does not
  // exist yet leaves no trace.
  settings_ = std::make_unique<QSettings>(QString::fromStdString(path_), QSettings::IniFormat);
}

QSettingsStore::~QSettingsStore() { Flush(); }

std::string QSettingsStore::DefaultPath() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of HOME.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    // With HOME unset as well, the base becomes "/.config".
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/Halvern/vantrel-pc.conf";
}

void QSettingsStore::PrepareFile() {
  if (prepared_) return;
  // Set before the work, so preparation runs once per object even when mkdir or open fails.
  prepared_ = true;
  MakeParents(path_);
  // Create it owner-only before QSettings ever writes it; QSettings keeps the
  // mode of an existing file when it replaces it.
  UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  // The mode given to open applies only to a newly created file, and the umask can reduce it;
  // fchmod also brings an existing file to 0600.
  if (fd) ::fchmod(fd.get(), 0600);
}

int QSettingsStore::ReadInt(const std::string& section, const std::string& name, int defaultValue) {
  const QVariant v = settings_->value(Key(section, name));
  // A value that cannot convert, such as the text "abc", also falls back to the default.
  if (!v.isValid() || IsBlob(v)) return defaultValue;
  bool ok = false;
  const int value = v.toInt(&ok);
  return ok ? value : defaultValue;
}

bool QSettingsStore::Contains(const std::string& section, const std::string& name) {
  return settings_->contains(Key(section, name));
}

std::u16string QSettingsStore::ReadText(const std::string& section, const std::string& name,
                                        const std::u16string& defaultValue) {
  const QVariant v = settings_->value(Key(section, name));
  if (!v.isValid() || IsBlob(v)) return defaultValue;
  return v.toString().toStdU16String();
}

std::optional<std::vector<std::uint8_t>> QSettingsStore::ReadBlob(const std::string& section, const std::string& name) {
  const QVariant v = settings_->value(Key(section, name));
  // An absent key gives nullopt as well, while a stored empty blob gives an empty vector.
  if (!IsBlob(v)) return std::nullopt;
  const QByteArray bytes = v.toByteArray();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

void QSettingsStore::WriteInt(const std::string& section, const std::string& name, int value) {
  // The file must exist with mode 0600 before sync first writes it.
  PrepareFile();
  settings_->setValue(Key(section, name), value);
}

void QSettingsStore::WriteText(const std::string& section, const std::string& name, const std::u16string& value) {
  PrepareFile();
  settings_->setValue(Key(section, name), QString::fromStdU16String(value));
}

void QSettingsStore::WriteBlob(const std::string& section, const std::string& name,
                               const std::vector<std::uint8_t>& value) {
  PrepareFile();
  settings_->setValue(Key(section, name),
                      QByteArray(reinterpret_cast<const char*>(value.data()), static_cast<qsizetype>(value.size())));
}

void QSettingsStore::Flush() {
  // Without a write from this object there is nothing to save, and no file is created by a sync.
  if (!settings_ || !prepared_) return;
  settings_->sync();
  ::chmod(path_.c_str(), 0600);
}

}  // namespace vantrel
