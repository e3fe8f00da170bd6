#include "metadata/title_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/log.hpp"
#include "core/unique_fd.hpp"
#include "metadata/title_parsers.hpp"

namespace vantrel {

namespace {

// The most a poll reads: the UTF-16 mark and 2048 bytes after it.
constexpr std::size_t kReadMax = 2 + 2048;

std::string ReadUpTo(int fd, std::size_t limit) {
  std::string out(limit, '\0');
  std::size_t got = 0;
  while (got < limit) {
    const ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace

std::optional<std::string> PollTitleFile(const std::string& path) {
  if (path.empty()) return std::nullopt;
  // Only a regular file is a title file (a folder of that name would
  // otherwise be moved away).
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const std::string work = path + ".tmp";
  // Moving the file to its working copy consumes it in one step, so a title
  // the writer puts down while we read is never lost between a copy and a
  // delete; an older working copy is replaced.
  if (::rename(path.c_str(), work.c_str()) != 0) {
    if (errno != ENOENT) LogDebug("title file", "cannot take " + path + ": " + ErrnoText(errno));
    return std::nullopt;
  }
  UniqueFd fd(::open(work.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    LogDebug("title file", "cannot open " + work + ": " + ErrnoText(errno));
    ::unlink(work.c_str());
    return std::nullopt;
  }
  const std::string bytes = ReadUpTo(fd.get(), kReadMax);
  fd.reset();
  ::unlink(work.c_str());
  return DecodeTitleFile(bytes);
}

}  // namespace vantrel
