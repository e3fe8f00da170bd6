/*
 * Implements the process-wide log. The level is an atomic that is read without a lock, while one
 * mutex serialises the writes to stderr and to the optional file, so lines from different threads
 * never interleave. Each line is built and escaped before the lock is taken, then written and
 * flushed to both targets.
 */
#include "core/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vantrel {

namespace {

// Starts at warning, so errors and warnings pass until SetLogLevel changes it.
std::atomic<int> gLevel{static_cast<int>(LogLevel::kWarn)};
std::mutex gMutex;
std::FILE* gFile = nullptr;  // guarded by gMutex

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarn:
      return "warning";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kDebug:
      return "debug";
  }
  return "?";
}

void AppendEscaped(std::string& out, std::string_view text, bool quoted) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // Control bytes become \xNN: a newline, 0x0A, is written as \x0a.
    if (u < 0x20 || u == 0x7F) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    } else if (quoted && (c == '"' || c == '\\')) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string QuotedText(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(out, text, true);
  out += '"';
  return out;
}

void SetLogLevel(LogLevel level) { gLevel.store(static_cast<int>(level), std::memory_order_relaxed); }


// Lower numbers are more severe: with the level at warning (1), info (2) is dropped.
bool LogEnabled(LogLevel level) { return static_cast<int>(level) <= gLevel.load(std::memory_order_relaxed); }

bool SetLogFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (gFile != nullptr) {
    std::fclose(gFile);
    gFile = nullptr;
  }
  // An empty path only closes the current file.
  if (path.empty()) return true;
  // The log may quote servers' replies and the operator's settings: a new
  // log file is readable by its owner alone.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return false;
  gFile = ::fdopen(fd, "a");
  // If fdopen fails no FILE owns the descriptor, so it is closed here.
  if (gFile == nullptr) ::close(fd);
  return gFile != nullptr;
}

void Log(LogLevel level, std::string_view component, std::string_view text) {
  if (!LogEnabled(level)) return;
  std::string line = "vantrel-pc: ";
  line += LevelName(level);
  line += ": ";
  line += component;
  line += ": ";
  AppendEscaped(line, text, false);
  line += '\n';
  std::lock_guard<std::mutex> lock(gMutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (gFile != nullptr) {
    std::fwrite(line.data(), 1, line.size(), gFile);
    std::fflush(gFile);
  }
}

std::string ErrnoText(int err) {
  char buffer[256] = {};
  // GNU strerror_r returns the text, which may or may not live in buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return std::string(text != nullptr ? text : "unknown error") + " (errno " + std::to_string(err) + ")";
}

}  // namespace vantrel
