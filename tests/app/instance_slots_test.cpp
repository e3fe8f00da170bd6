/*
 * Tests InstanceSlot, which gives each running copy a numbered slot in a runtime directory, up to
 * kMaxInstances of them, along with the socket path for that slot. A slot stays held while its
 * InstanceSlot object lives. It becomes free when the object is destroyed or when the holding
 * process dies, which a forked child killed with SIGKILL shows. The fixture points dir_ at a
 * subdirectory of a temporary base that Acquire itself creates. This lets the tests check the
 * directory's mode and the refusal of symbolic links.
 */
#include "app/instance_slots.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {
namespace {

class InstanceSlotTest : public ::testing::Test {
 protected:
  // dir_ is not created here, so Acquire has to make it.
  void SetUp() override {
    char templ[] = "/tmp/vantrel-slots-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    base_ = templ;
    dir_ = base_ + "/rt";
  }
  // Removing base_ also removes the runtime directory, the link and every socket file under them.
  void TearDown() override { std::filesystem::remove_all(base_); }

  std::string base_;
  std::string dir_;
};

TEST_F(InstanceSlotTest, FourCopiesRunAndAFifthFindsNoSlot) {
  std::vector<InstanceSlot> held;
  // Slots are handed out lowest first, so the i-th Acquire gets index i.
  for (int i = 0; i < kMaxInstances; ++i) {
    auto slot = InstanceSlot::Acquire(dir_);
    ASSERT_TRUE(slot.has_value()) << "copy " << i;
    EXPECT_EQ(slot->Index(), i);
    EXPECT_TRUE(InstanceSlot::IsHeld(dir_, i));
    // Moving the slot into the vector keeps it held after the optional goes out of scope.
    held.push_back(std::move(*slot));
  }
  // Every slot is held, so one more Acquire yields no value.
  EXPECT_FALSE(InstanceSlot::Acquire(dir_).has_value());

  // The copy in slot 1 ends: the next copy starts in its place.
  held.erase(held.begin() + 1);
  EXPECT_FALSE(InstanceSlot::IsHeld(dir_, 1));
  auto again = InstanceSlot::Acquire(dir_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->Index(), 1);
  // The socket path is the directory followed by slot-<index>.sock.
  EXPECT_EQ(again->SocketPath(), dir_ + "/slot-1.sock");
}

TEST_F(InstanceSlotTest, ACopyThatCrashedFreesItsSlot) {
  // The pipe makes the parent wait until the child has acquired its slot before checking it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto slot = InstanceSlot::Acquire(dir_);
    // The child reports its index as a single digit, or 'x' when it got no slot, so the parent can
    // tell the two cases apart.
    const char index = slot ? static_cast<char>('0' + slot->Index()) : 'x';
    // _exit skips the atexit handlers and gtest teardown that this forked copy of the test process
    // would otherwise run.
    if (::write(ready[1], &index, 1) != 1) ::_exit(2);
    for (;;) ::pause();  // killed below, never returns normally
  }
  ::close(ready[1]);
  char index = 0;
  ASSERT_EQ(::read(ready[0], &index, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(index, '0');
  // While the child lives, slot 0 is held, so the parent's own Acquire moves on to slot 1.
  EXPECT_TRUE(InstanceSlot::IsHeld(dir_, 0));
  auto whileAlive = InstanceSlot::Acquire(dir_);
  ASSERT_TRUE(whileAlive.has_value());
  EXPECT_EQ(whileAlive->Index(), 1);

  ::kill(child, SIGKILL);
  int status = 0;
  // Reaping the child confirms it died from the signal and never left through a normal exit.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));

  // The killed child ran no release code, yet slot 0 now reads as free and is handed out again.
  EXPECT_FALSE(InstanceSlot::IsHeld(dir_, 0));
  auto after = InstanceSlot::Acquire(dir_);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->Index(), 0);
}

TEST_F(InstanceSlotTest, RuntimeDirectoryIsClosedToOthers) {
  // Created with 0755 so the check below shows that Acquire narrows an existing directory to 0700.
  ASSERT_EQ(::mkdir(dir_.c_str(), 0755), 0);
  auto slot = InstanceSlot::Acquire(dir_);
  ASSERT_TRUE(slot.has_value());
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A symbolic link in place of the directory is refused, not followed.
  const std::string link = base_ + "/link";
  // The link points at a usable runtime directory, so the refusal comes from the link itself and
  // not from its target.
  ASSERT_EQ(::symlink(dir_.c_str(), link.c_str()), 0);
  EXPECT_FALSE(InstanceSlot::Acquire(link).has_value());
  // An empty path is refused as well.
  EXPECT_FALSE(InstanceSlot::Acquire("").has_value());
}

TEST_F(InstanceSlotTest, RuntimeDirFollowsXdgAndFallsBackToTmp) {
  // The old value is copied into saved because setenv may invalidate the pointer getenv returned.
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = old ? old : "";

  ::setenv("XDG_RUNTIME_DIR", base_.c_str(), 1);
  // With XDG_RUNTIME_DIR set, RuntimeDir is a vantrel-pc subdirectory of it, created with mode
  // 0700.
  EXPECT_EQ(InstanceSlot::RuntimeDir(), base_ + "/vantrel-pc");
  struct stat st {};
  ASSERT_EQ(::stat((base_ + "/vantrel-pc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::unsetenv("XDG_RUNTIME_DIR");
  // Without the variable, the fallback is under /tmp with the user id in its name, so each user
  // gets a separate directory.
  EXPECT_EQ(InstanceSlot::RuntimeDir(), "/tmp/vantrel-pc-" + std::to_string(::getuid()));

  // The variable is restored only if it was set before. Otherwise the unsetenv above leaves it
  // unset.
  if (old) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace vantrel
