/*
 * Writes each frame passed to Write into the current file, opening one when none is open. The file
 * is closed once the clock reaches nextSplit_, so the next Write opens a new one named by that
 * moment. Open creates the folder, picks a name that is not in use and sets the next boundary with
 * NextBoundary. Fail closes the file, books a retry 10 s later and reports only the first of a run
 * of failures.
 */
#include "pipeline/adts_recorder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/log.hpp"

namespace vantrel {

namespace {

// Suffixes run from none to -100, so 101 names are tried before giving up.
constexpr int kMaxSuffix = 100;

// Local midnight of the day of t.
std::time_t Midnight(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // -1 lets mktime work out whether daylight saving applies at midnight itself.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

}  // namespace

// The split is at least 1 s, so NextBoundary never divides by zero; a missing clock falls back to
// wall time.
AdtsRecorder::AdtsRecorder(std::string folder, int splitSeconds, Notify notify, Now now)
    : folder_(std::move(folder)),
      splitSeconds_(std::max(splitSeconds, 1)),
      notify_(std::move(notify)),
      now_(now ? std::move(now) : Now([] { return std::time(nullptr); })) {}

std::string AdtsRecorder::FileName(std::time_t start) {
  std::tm local{};
  ::localtime_r(&start, &local);
  char name[32];
  std::strftime(name, sizeof name, "%Y-%m-%d_%H-%M-%S", &local);
  return name;
}

std::time_t AdtsRecorder::NextBoundary(std::time_t t, int splitSeconds) {
  const std::time_t midnight = Midnight(t);
  const std::time_t since = t - midnight;
  // Strictly after t: at 00:30:00 with 600 s splits, since is 1800 and next is 00:40:00.
  const std::time_t next = midnight + (since / splitSeconds + 1) * splitSeconds;
  // Tomorrow's midnight: a day and a bit later, back to its own midnight
  // (days are not always 86400 s long).
  const std::time_t tomorrow = Midnight(midnight + 86400 + 7200);
  return std::min(next, tomorrow);
}

void AdtsRecorder::Fail(const std::string& what, int error, std::time_t now) {
  // Closing here makes the next Write try to open a file, but not before retryAt_.
  fd_.reset();
  retryAt_ = now + kRetrySeconds;
  if (failing_) return;  // said once until a file works again
  failing_ = true;
  const std::string text = what + ": " + std::strerror(error);
  LogWarn("record", text);
  if (notify_) notify_(true, text);
}

bool AdtsRecorder::Open(std::time_t now) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) {
    Fail("cannot make the record folder " + folder_, ec.value(), now);
    return false;
  }
  const std::string base = (std::filesystem::path(folder_) / FileName(now)).string();
  for (int n = 0; n <= kMaxSuffix; ++n) {
    std::string path = base;
    if (n > 0) path.append("-").append(std::to_string(n));
    path.append(".aac");
    // O_EXCL makes a taken name fail with EEXIST instead of being reused.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0) {
      fd_.reset(fd);
      path_ = path;
      nextSplit_ = NextBoundary(now, splitSeconds_);
      failing_ = false;
      LogInfo("record", "recording to " + path_);
      if (notify_) notify_(false, path_);
      return true;
    }
    if (errno != EEXIST) {
      Fail("cannot create " + path, errno, now);
      return false;
    }
  }
  Fail("cannot create a new file for " + base + ".aac", EEXIST, now);
  return false;
}

void AdtsRecorder::Write(const std::uint8_t* data, std::size_t length) {
  const std::time_t now = now_();
  if (fd_.get() >= 0 && now >= nextSplit_) fd_.reset();
  if (fd_.get() < 0) {
    if (failing_ && now < retryAt_) return;
    if (!Open(now)) return;
  }
  std::size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd_.get(), data + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that takes no bytes is reported as ENOSPC.
    if (n <= 0) {
      Fail("cannot write " + path_, n < 0 ? errno : ENOSPC, now);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace vantrel
