#include "app/settings_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string_view>

#include "app/options_rules.hpp"
#include "core/stream_method.hpp"
#include "core/unique_fd.hpp"
#include "settings/encoding_lists.hpp"
#include "settings/settings_catalog.hpp"
#include "settings/settings_file.hpp"
#include "settings/settings_store.hpp"

namespace vantrel {

namespace {

std::string Quoted(std::string_view text) {
  std::string q;
  q.reserve(text.size() + 2);
  q.push_back('"');
  q.append(text);
  q.push_back('"');
  return q;
}

std::string RangeText(std::string_view name, long long low, long long high, std::string_view value) {
  std::string text = Quoted(name);
  text += " must be an integer from ";
  text += std::to_string(low);
  text += " to ";
  text += std::to_string(high);
  text += ", not ";
  text += Quoted(value);
  return text;
}

// The list positions, once every override is in: each must fall inside the
// list the Audio page offers for the positions before it.
std::string CheckListPositions(const LiveSettings& s, const std::vector<std::pair<std::string, std::string>>& given) {
  auto wasGiven = [&](std::string_view name) {
    for (const auto& [n, v] : given)
      if (n == name) return true;
    return false;
  };
  const std::vector<std::string> codecs = OfferedCodecs(s.bitrate);
  const std::string codec = EntryText(codecs, SelectStoredPosition(codecs, s.encoder));
  const std::vector<std::string> rates = OfferedRates(s.bitrate, codec);
  const std::string rate = EntryText(rates, SelectStoredPosition(rates, s.sampleRate));
  const std::vector<std::string> channels = OfferedChannels(s.bitrate, codec, rate);
  const struct {
    const char* name;
    int value;
    std::size_t size;
  } lists[] = {{"Encoder", s.encoder, codecs.size()},
               {"Sample Rate", s.sampleRate, rates.size()},
               {"Channel", s.channel, channels.size()}};
  for (const auto& l : lists) {
    if (!wasGiven(l.name)) continue;
    if (l.size == 0) return Quoted(l.name) + ": nothing is offered for the other audio settings";
    if (l.value < 0 || static_cast<std::size_t>(l.value) >= l.size)
      return RangeText(l.name, 0, static_cast<long long>(l.size) - 1, std::to_string(l.value)) +
             " (the positions offered for the other audio settings)";
  }
  // A stream connection at a port after the configured one (SHOUTcast).
  const StreamMethodInfo* method = FindStreamMethod(s.streamMethod);
  if (wasGiven("Port") && method != nullptr && s.port > 65535 - method->sourcePortOffset)
    return "\"Port\" " + std::to_string(s.port) + " leaves no source port (Port + " +
           std::to_string(method->sourcePortOffset) + ") for " + method->serverType;
  return {};
}

// A method chosen with --set rewrites what the Destination Server page
// rewrites when the method changes: the file name's extension (a mount
// "stream.sdp" becomes "stream.aac" for Icecast2) and the URL's scheme,
// each unless the same command gives it.
void FollowMethodChange(const std::vector<std::pair<std::string, std::string>>& given, int methodBefore,
                        LiveSettings& s) {
  if (s.streamMethod == methodBefore) return;
  auto wasGiven = [&](std::string_view name) {
    for (const auto& [n, v] : given)
      if (n == name) return true;
    return false;
  };
  if (!wasGiven("Filename")) s.filename = RewriteFilenameExtension(s.streamMethod, s.filename);
  if (!wasGiven("URL")) s.url = RewriteUrlScheme(s.streamMethod, s.url);
}

// The first line of a password file, without its line end. A pipe or a
// credentials file works as well as a plain file; only the first 4 KiB are
// read, which is more than any line a server takes as a password.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char chunk[512];
  while (text.size() < 4096 && text.find('\n') == std::string::npos) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = path + ": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  text = text.substr(0, text.find('\n'));
  if (!text.empty() && text.back() == '\r') text.pop_back();
  password = std::move(text);
  return true;
}

// The password from the ways that keep it out of the process list, when
// --set "Pass=..." did not give one: --password-file, then VANTREL_PASS.
int ApplyPasswordSources(const CommandLine& line, LiveSettings& settings, std::string& error) {
  for (const auto& [name, value] : line.overrides)
    if (name == "Pass") return 0;
  std::string password;
  if (!line.passwordFile.empty()) {
    if (!ReadPasswordFile(line.passwordFile, password, error)) return 1;
  } else if (const char* env = std::getenv("VANTREL_PASS"); env != nullptr) {
    password = env;
  } else {
    return 0;
  }
  if (!SetValueFromText(settings, "Pass", password)) {
    error = "the password cannot be used as \"Pass\"";
    return 2;
  }
  return 0;
}

}  // namespace

int LoadSettingsForCommand(const CommandLine& line, SettingsStore* store, LiveSettings& settings, std::string& error) {
  LiveSettings loaded;
  if (!line.filePath.empty()) {
    // A settings file does not carry the store-only settings.
    if (store != nullptr) LoadStoreOnlySettings(*store, loaded);
    std::string message;
    if (ReadSettingsFile(line.filePath, loaded, message) != 0) {
      error = line.filePath + ": " + (message.empty() ? std::string("cannot be read") : message);
      return 1;
    }
  } else if (store != nullptr) {
    LoadRegistrySettings(*store, loaded);
  }
  const int methodBefore = loaded.streamMethod;
  for (const auto& [name, value] : line.overrides) {
    const SettingEntry* entry = FindSetting(name);
    if (entry == nullptr) {
      error = "unknown setting \"" + name + "\"";
      return 2;
    }
    // The row's rule: the same range the options pages check.
    if (const std::string why = CheckValueText(*entry, value); !why.empty()) {
      error = why;
      return 2;
    }
    if (!SetValueFromText(loaded, name, value)) {
      error = "bad value for \"";
      error.append(name).append("\": \"").append(value).append("\"");
      return 2;
    }
  }
  FollowMethodChange(line.overrides, methodBefore, loaded);
  if (const int rc = ApplyPasswordSources(line, loaded, error); rc != 0) return rc;
  if (const std::string why = CheckListPositions(loaded, line.overrides); !why.empty()) {
    error = why;
    return 2;
  }
  RecomputeDerived(loaded);
  DeriveSelectionTexts(loaded);
  settings = std::move(loaded);
  return 0;
}

std::string DumpSettingsText(const LiveSettings& settings, bool showPassword) {
  std::string out;
  static const LiveSettings defaults;
  for (const SettingEntry& entry : SettingsCatalog()) {
    std::string value = GetValueText(settings, entry.name).value_or("");
    if (entry.dump == DumpRule::kIfSet && value == GetValueText(defaults, entry.name)) continue;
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
