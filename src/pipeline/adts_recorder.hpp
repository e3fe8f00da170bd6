#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "core/unique_fd.hpp"

namespace vantrel {

// Keeps a copy of the stream on disk: every ADTS frame handed to Write goes
// to a file in `folder` named by its local start time
// (YYYY-MM-DD_HH-MM-SS.aac), and a new file begins at each split boundary of
// the clock (every `splitSeconds` from local midnight). Files are created
// new (never truncated or overwritten: a name in use gets "-1", "-2", ...)
// and written one whole frame per write, so a file decodes from its first
// byte at any moment. A failure (folder missing and not creatable, disk
// full) is reported once and the frame is dropped; the recorder tries a new
// file 10 s later. The caller's stream never waits on it beyond the write.
// Session thread only.
class AdtsRecorder {
 public:
  // What the recorder has to say: a file started (failed false, its path)
  // or writing failed (failed true, the reason with the path).
  using Notify = std::function<void(bool failed, const std::string& text)>;
  using Now = std::function<std::time_t()>;
  static constexpr int kRetrySeconds = 10;

  AdtsRecorder(std::string folder, int splitSeconds, Notify notify, Now now = {});

  void Write(const std::uint8_t* data, std::size_t length);
  const std::string& CurrentFile() const { return path_; }
  // The local time at which the file after the current one begins.
  std::time_t NextSplit() const { return nextSplit_; }

  // The file name for a local start time, without a suffix.
  static std::string FileName(std::time_t start);
  // The first split boundary after `t`: the next multiple of splitSeconds
  // from local midnight, or the next midnight, whichever comes first.
  static std::time_t NextBoundary(std::time_t t, int splitSeconds);

 private:
  bool Open(std::time_t now);
  void Fail(const std::string& what, int error, std::time_t now);

  std::string folder_;
  int splitSeconds_;
  Notify notify_;
  Now now_;
  UniqueFd fd_;
  std::string path_;
  std::time_t nextSplit_ = 0;
  std::time_t retryAt_ = 0;
  bool failing_ = false;
};

}  // namespace vantrel
