/*
 * Turns an operator's command text into words and starts it as a detached program with no shell.
 * SplitCommandWords walks the text once and follows shell quoting, but it expands nothing.
 * StartEventCommand takes the first word as the program and the rest as its arguments. It passes
 * on this process's environment minus the two password variables, adds extraEnv, and gives the
 * child the null device as input. When it fails, the reason goes to `why`.
 */
#include "app/event_command.hpp"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <string_view>

namespace vantrel {

std::optional<std::vector<std::string>> SplitCommandWords(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    // A blank ends a word only if one has begun, so runs of blanks give no empty words; but `a ''
    // b` still gives three words, the middle one empty, because a quote sets inWord.
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      // Everything up to the next single quote is copied as it is; i lands on the closing quote
      // and the loop's ++i steps past it, so 'a b' gives the word "a b".
      const auto end = command.find('\'', i + 1);
      if (end == std::string::npos) return std::nullopt;
      word.append(command, i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= command.size()) return std::nullopt;
        if (command[i] == '"') break;
        // Only a backslash before one of these four characters is dropped: "a\"b" gives a"b, while
        // "a\xb" keeps the backslash.
        if (command[i] == '\\' && i + 1 < command.size() &&
            std::string_view("\"\\$`").find(command[i + 1]) != std::string_view::npos)
          ++i;
        word.push_back(command[i]);
      }
    } else if (c == '\\') {
      // A backslash as the last character adds nothing.
      if (i + 1 < command.size()) word.push_back(command[++i]);
    } else {
      word.push_back(c);
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

bool StartEventCommand(const std::string& command, const std::map<std::string, std::string>& extraEnv,
                       std::string* why) {
  const auto split = SplitCommandWords(command);
  if (!split || split->empty()) {
    // A null result means an unclosed quote; an empty list means the text held only blanks.
    if (why) *why = split ? "empty command" : "unclosed quote";
    return false;
  }
  QStringList words;
  for (const std::string& w : *split) words.push_back(QString::fromStdString(w));
  QProcess process;
  // takeFirst is safe here because the list was checked to be non-empty; it also leaves only the
  // arguments in `words`.
  process.setProgram(words.takeFirst());
  process.setArguments(words);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The password given in the environment stays with this program.
  env.remove(QStringLiteral("VANTREL_PASS"));
  env.remove(QStringLiteral("VANTREL_PASS_PHRASE"));
  // These names are inserted after the removals, so they replace system values of the same name.
  for (const auto& [name, value] : extraEnv) env.insert(QString::fromStdString(name), QString::fromStdString(value));
  process.setProcessEnvironment(env);
  process.setStandardInputFile(QProcess::nullDevice());
  // Detached: the child is handed to init at once, so nothing here waits.
  qint64 pid = 0;
  if (!process.startDetached(&pid)) {
    if (why) *why = process.errorString().toStdString();
    return false;
  }
  return true;
}

}  // namespace vantrel
