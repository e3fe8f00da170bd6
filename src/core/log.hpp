#pragma once

#include <string>
#include <string_view>

namespace vantrel {

// Diagnostic log: the detail behind the operator's codes and texts (errno,
// ALSA's error, a server's reply, which form of a protocol is in use).
// Lines go to stderr, and to a file when one is set. Any thread may log; each
// line is written whole. The operator's own texts never go through here.
enum class LogLevel { kError = 0, kWarn = 1, kInfo = 2, kDebug = 3 };

void SetLogLevel(LogLevel level);
bool LogEnabled(LogLevel level);

// Also append every line to this file (empty path: stderr only). Returns false
// when the file cannot be opened; stderr logging goes on regardless.
bool SetLogFile(const std::string& path);

// Writes "vantrel-pc: <level>: <component>: <text>" when the level is enabled.
// A control character in the text (a line end from some peer's reply, an
// escape sequence) is written as \xNN, so no line can forge another.
void Log(LogLevel level, std::string_view component, std::string_view text);

inline void LogError(std::string_view component, std::string_view text) { Log(LogLevel::kError, component, text); }
inline void LogWarn(std::string_view component, std::string_view text) { Log(LogLevel::kWarn, component, text); }
inline void LogInfo(std::string_view component, std::string_view text) { Log(LogLevel::kInfo, component, text); }
inline void LogDebug(std::string_view component, std::string_view text) { Log(LogLevel::kDebug, component, text); }

// Text from outside (a title, a server's words) for a log line: in double
// quotes, with quotes, backslashes and control characters escaped, so the
// reader sees where it begins and ends.
std::string QuotedText(std::string_view text);

// strerror(err) without the thread-safety trap of strerror.
std::string ErrnoText(int err);

}  // namespace vantrel
