#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/unique_fd.hpp"

namespace vantrel {

inline constexpr int kMaxInstances = 4;

// One of the four places a running copy of the program occupies. Each slot is
// a lock file held with flock(2) in the user's runtime directory, so the
// kernel frees the slot of a copy that crashed. The GUI and the headless front
// end both take one at start-up and keep the object until they end; the
// one-shot commands take none. Main thread only.
class InstanceSlot {
 public:
  // Takes the lowest free slot in RuntimeDir() (or in `dir`, for tests).
  // Empty when all four are taken or the directory is unusable.
  static std::optional<InstanceSlot> Acquire();
  static std::optional<InstanceSlot> Acquire(const std::string& dir);

  InstanceSlot(InstanceSlot&&) noexcept = default;
  InstanceSlot& operator=(InstanceSlot&&) noexcept = default;
  InstanceSlot(const InstanceSlot&) = delete;
  InstanceSlot& operator=(const InstanceSlot&) = delete;
  ~InstanceSlot() = default;  // closing the lock file frees the slot

  int Index() const { return index_; }
  const std::string& Dir() const { return dir_; }
  // Where this copy listens for hand-overs and local broadcasts.
  std::string SocketPath() const { return SocketPath(dir_, index_); }

  // Whether some copy holds `slot` in `dir` right now (probe, takes nothing).
  static bool IsHeld(const std::string& dir, int slot);

  // $XDG_RUNTIME_DIR/vantrel-pc, or /tmp/vantrel-pc-<uid> when that variable
  // is unset; created with mode 0700. Empty when it cannot be made private.
  static std::string RuntimeDir();
  // Creates `dir` with mode 0700, or accepts an existing one that belongs to
  // this user (and closes it to others). False when it cannot be made private.
  static bool MakePrivateDir(const std::string& dir);
  static std::string SocketPath(const std::string& dir, int slot);
  static std::string LockPath(const std::string& dir, int slot);

 private:
  InstanceSlot(std::string dir, UniqueFd lock, int index)
      : dir_(std::move(dir)), lock_(std::move(lock)), index_(index) {}

  std::string dir_;
  UniqueFd lock_;
  int index_ = -1;
};

}  // namespace vantrel
