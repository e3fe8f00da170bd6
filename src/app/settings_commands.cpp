#include "app/settings_commands.hpp"

#include <ostream>

#include "settings/encoding_lists.hpp"
#include "settings/settings_catalog.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_store.hpp"

namespace vantrel {

int LoadSettingsForCommand(const CommandLine& line, SettingsStore* store, LiveSettings& settings, std::string& error) {
  LiveSettings loaded;
  if (!line.filePath.empty()) {
    std::string message;
    if (ReadSettingsFile(line.filePath, loaded, message) != 0) {
      error = line.filePath + ": " + (message.empty() ? std::string("cannot be read") : message);
      return 1;
    }
  } else if (store != nullptr) {
    LoadRegistrySettings(*store, loaded);
  }
  for (const auto& [name, value] : line.overrides) {
    if (FindSetting(name) == nullptr) {
      error = "unknown setting \"" + name + "\"";
      return 2;
    }
    if (!SetValueFromText(loaded, name, value)) {
      error = "bad value for \"";
      error.append(name).append("\": \"").append(value).append("\"");
      return 2;
    }
  }
  RecomputeDerived(loaded);
  DeriveSelectionTexts(loaded);
  settings = std::move(loaded);
  return 0;
}

std::string DumpSettingsText(const LiveSettings& settings, bool showPassword) {
  std::string out;
  for (const SettingEntry& entry : SettingsCatalog()) {
    std::string value = GetValueText(settings, entry.name).value_or("");
    if (entry.type == SettingType::kPassword && !showPassword) value = "***";
    out += entry.name;
    out += '=';
    out += value;
    out += '\n';
  }
  const SelectionTexts texts = DeriveSelectionTexts(settings);
  out += "Bitrate Text=" + texts.bitrate + "\n";
  out += "Codec Text=" + texts.codec + "\n";
  out += "Sample Rate Text=" + texts.sampleRate + "\n";
  out += "Channel Text=" + texts.channel + "\n";
  out += "Optimize Text=" + texts.optimize + "\n";
  return out;
}

int RunSettingsCommand(const CommandLine& line, SettingsStore* store, std::ostream& out, std::ostream& err) {
  LiveSettings settings;
  std::string error;
  if (const int rc = LoadSettingsForCommand(line, store, settings, error); rc != 0) {
    err << "vantrel-pc: " << error << "\n";
    if (rc == 2) err << UsageText();
    return rc;
  }
  if (line.mode == CommandLine::Mode::kDumpSettings) {
    out << DumpSettingsText(settings, line.showPassword);
    out.flush();
    return 0;
  }
  if (WriteSettingsFile(line.savePath, settings) != 0) {
    err << "vantrel-pc: " << line.savePath << ": cannot be written\n";
    return 1;
  }
  return 0;
}

}  // namespace vantrel
