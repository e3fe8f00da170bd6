/*
 * Manages the per-user runtime directory and the lock files whose flock locks number the running
 * copies. RuntimeDir picks the directory and MakePrivateDir checks it. Acquire walks the slots
 * from 0 upward and keeps the first lock it wins. IsHeld only probes a slot with a shared lock and
 * takes nothing.
 */
#include "app/instance_slots.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/log.hpp"

namespace vantrel {

bool InstanceSlot::MakePrivateDir(const std::string& dir) {
  if (dir.empty()) return false;
  auto fail = [&](const std::string& why) {
    LogWarn("slots", dir + ": " + why);
    return false;
  };
  // EEXIST is accepted; the checks below decide whether the existing entry can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail("cannot create: " + ErrnoText(errno));
  struct stat st {};
  // lstat: a symlink planted by someone else must not redirect our sockets.
  if (::lstat(dir.c_str(), &st) != 0) return fail(ErrnoText(errno));
  if (!S_ISDIR(st.st_mode)) return fail("not a directory");
  // A directory that belongs to another user is refused, not taken over.
  if (st.st_uid != ::getuid()) return fail("owned by another user");
  // chmod runs only when group or other permission bits are set.
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return fail("cannot make it private: " + ErrnoText(errno));
  return true;
}

std::string InstanceSlot::RuntimeDir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  std::string dir = (xdg != nullptr && *xdg != '\0') ? std::string(xdg) + "/vantrel-pc"
                                                     : "/tmp/vantrel-pc-" + std::to_string(::getuid());
  return MakePrivateDir(dir) ? dir : std::string();
}

std::string InstanceSlot::SocketPath(const std::string& dir, int slot) {
  return dir + "/slot-" + std::to_string(slot) + ".sock";
}

std::string InstanceSlot::LockPath(const std::string& dir, int slot) {
  return dir + "/slot-" + std::to_string(slot) + ".lock";
}

std::optional<InstanceSlot> InstanceSlot::Acquire() { return Acquire(RuntimeDir()); }

std::optional<InstanceSlot> InstanceSlot::Acquire(const std::string& dir) {
  if (!MakePrivateDir(dir)) return std::nullopt;
  for (int slot = 0; slot < kMaxInstances; ++slot) {
    // O_NOFOLLOW refuses a symlink in the lock file's place; O_CLOEXEC keeps child processes from
    // inheriting the descriptor, and with it the lock.
    UniqueFd fd(::open(LockPath(dir, slot).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
      LogInfo("slots", LockPath(dir, slot) + ": " + ErrnoText(errno));
      continue;
    }
    // The non-blocking lock fails at once on a slot another copy holds, and the loop moves on; on
    // success the descriptor moves into the slot object, whose lifetime then holds the lock.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return InstanceSlot(dir, std::move(fd), slot);
    LogDebug("slots", "slot " + std::to_string(slot) + " is taken");
  }
  LogInfo("slots", "no free slot in " + dir);
  return std::nullopt;
}

bool InstanceSlot::IsHeld(const std::string& dir, int slot) {
  if (dir.empty() || slot < 0 || slot >= kMaxInstances) return false;
  UniqueFd fd(::open(LockPath(dir, slot).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // A missing lock file means no copy has ever taken the slot.
  if (!fd) return false;
  // A lock on a second open file description conflicts even within this
  // process, so the probe also sees our own slot as held.
  if (::flock(fd.get(), LOCK_SH | LOCK_NB) == 0) return false;
  // Any failure other than EWOULDBLOCK counts as not held.
  return errno == EWOULDBLOCK;
}

}  // namespace vantrel
