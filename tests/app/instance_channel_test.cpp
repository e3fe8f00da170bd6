/*
 * Tests the local-socket channel that lets a starting copy pass a file or a raise request to a
 * copy that is already running, and lets copies broadcast titles to each other. The frame test
 * runs TakeFrame on plain byte buffers. The fixture tests make a private temporary directory and
 * have InstanceChannel objects Listen on InstanceSlot socket paths inside it. They then watch the
 * channels' signals with QSignalSpy. A QCoreApplication must exist before any socket or spy is
 * used, so the fixture's SetUp calls EnsureApp first.
 */
#include "app/instance_channel.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <QSignalSpy>
#include <filesystem>
#include <string>

#include "app/instance_slots.hpp"

namespace vantrel {
namespace {

// Creates the process-wide QCoreApplication only once. argc and argv are static because
// QCoreApplication keeps references to them for its whole lifetime, so stack locals would dangle
// after this function returns.
void EnsureApp() {
  static int argc = 1;
  static char name[] = "instance_channel_test";
  static char* argv[] = {name, nullptr};
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);  // lives for the whole run
}

class InstanceChannelTest : public ::testing::Test {
 protected:
  // Each test gets a fresh directory from mkdtemp, which fills in the XXXXXX of templ in place,
  // and the directory is narrowed to owner-only access. A failed ASSERT here keeps gtest from
  // running the test body.
  void SetUp() override {
    EnsureApp();
    char templ[] = "/tmp/vantrel-chan-XXXXXX";
    ASSERT_NE(::mkdtemp(templ), nullptr);
    dir_ = templ;
    ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
  }
  // Deletes the directory together with any socket files still in it.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
};

// Per the expectations below, TakeFrame takes one complete frame from the front of the buffer. It
// returns 1 with type and payload filled in, 0 when more bytes are needed, and -1 when the header
// cannot belong to a valid frame.
TEST(InstanceFrames, TakeFrameSplitsWaitsAndRejects) {
  QByteArray two = InstanceChannel::FileMessage("/a/b.vtlses") + InstanceChannel::ActivateMessage();
  std::uint8_t type = 0;
  QByteArray payload;
  // Two messages joined in one buffer come out one at a time. Each call removes its own frame, so
  // the buffer is empty after the second call.
  ASSERT_EQ(InstanceChannel::TakeFrame(two, type, payload), 1);
  EXPECT_EQ(type, InstanceChannel::kFile);
  EXPECT_EQ(payload, QByteArray("/a/b.vtlses"));
  ASSERT_EQ(InstanceChannel::TakeFrame(two, type, payload), 1);
  EXPECT_EQ(type, InstanceChannel::kActivate);
  EXPECT_TRUE(payload.isEmpty());
  EXPECT_TRUE(two.isEmpty());

  struct Case {
    QByteArray bytes;
    int expected;
  };
  // Built from a real file message, so dropping its last byte gives a frame whose body is one byte
  // short.
  const QByteArray file = InstanceChannel::FileMessage("x");
  // The empty buffer, the three-byte header and the truncated body all wait for more data. A zero
  // length and lengths above the limit are rejected at once instead of waiting.
  const Case cases[] = {
      {QByteArray(), 0},
      {QByteArray("\0\0\0", 3), 0},
      {file.left(file.size() - 1), 0},
      {QByteArray("\0\0\0\0", 4), -1},          // empty body
      {QByteArray("\0\x01\0\x01\x01", 5), -1},  // 65537 > the limit
      {QByteArray("\x7f\xff\xff\xff\x01", 5), -1},
  };
  for (const Case& c : cases) {
    // Copied because TakeFrame modifies the buffer it is given. The hex dump identifies the
    // failing case.
    QByteArray buffer = c.bytes;
    EXPECT_EQ(InstanceChannel::TakeFrame(buffer, type, payload), c.expected) << c.bytes.toHex().toStdString();
  }
}

TEST_F(InstanceChannelTest, FileGoesToTheFirstRunningCopyAsAnAbsolutePath) {
  // Only slot 1 listens (slot 0's copy has ended): it is the first running one.
  InstanceChannel first;
  // Slot indexes start at 0. Leaving slot 0 without a listener checks that the hand-over moves on
  // to the lowest slot that does listen.
  ASSERT_TRUE(first.Listen(InstanceSlot::SocketPath(dir_, 1)));
  InstanceChannel second;
  ASSERT_TRUE(second.Listen(InstanceSlot::SocketPath(dir_, 2)));
  QSignalSpy firstFiles(&first, &InstanceChannel::handOver);
  QSignalSpy secondFiles(&second, &InstanceChannel::handOver);
  QSignalSpy raised(&first, &InstanceChannel::raise);

  // A relative path is resolved against the sender's current directory, so the receiver gets an
  // absolute path.
  ASSERT_TRUE(InstanceChannel::HandOverToFirstCopy(dir_, "sub/x.vtlses"));
  // Delivery is asynchronous. wait() runs the event loop so the listening side can accept the
  // connection and read the frame.
  ASSERT_TRUE(firstFiles.wait(5000));
  EXPECT_EQ(firstFiles.at(0).at(0).toString(), QDir::current().absoluteFilePath("sub/x.vtlses"));
  // Only the lowest listening slot receives the file, and a file hand-over does not emit raise.
  EXPECT_EQ(secondFiles.count(), 0);
  EXPECT_EQ(raised.count(), 0);

  // Without a file the first copy is asked to come to the front.
  ASSERT_TRUE(InstanceChannel::HandOverToFirstCopy(dir_, ""));
  ASSERT_TRUE(raised.wait(5000));
  // The empty hand-over emitted only raise, so the file count stays at one.
  EXPECT_EQ(firstFiles.count(), 1);
}

TEST_F(InstanceChannelTest, NobodyListeningMeansNoHandOver) {
  // HandOverToFirstCopy reports failure both when no socket in the directory has a listener and
  // when the directory string is empty.
  EXPECT_FALSE(InstanceChannel::HandOverToFirstCopy(dir_, "/tmp/x.vtlses"));
  EXPECT_FALSE(InstanceChannel::HandOverToFirstCopy("", "/tmp/x.vtlses"));
}

TEST_F(InstanceChannelTest, SocketIsForThisUserOnlyAndSurvivesGarbage) {
  InstanceChannel channel;
  const std::string path = InstanceSlot::SocketPath(dir_, 0);
  ASSERT_TRUE(channel.Listen(path));
  // st_mode & 0077 keeps the group and other permission bits. Zero means only the owning user can
  // reach the socket.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u);

  QSignalSpy files(&channel, &InstanceChannel::handOver);
  {
    // A raw socket writes bytes that begin with an invalid frame header. Leaving the block
    // destroys this socket.
    QLocalSocket bad;
    bad.connectToServer(QString::fromStdString(path));
    ASSERT_TRUE(bad.waitForConnected(2000));
    bad.write(QByteArray("\xff\xff\xff\xff junk", 9));
    bad.waitForBytesWritten(2000);
    // The channel drops this connection; the next sender is still served.
    QCoreApplication::processEvents();
  }
  // Send opens its own connection to the same path. Being served shows that the bad connection did
  // not stop the server.
  ASSERT_TRUE(InstanceChannel::Send(path, InstanceChannel::FileMessage("/b/c.vtlses")));
  ASSERT_TRUE(files.wait(5000));
  // Exactly one handOver arrives, so the junk produced none.
  EXPECT_EQ(files.count(), 1);
  EXPECT_EQ(files.at(0).at(0).toString(), QStringLiteral("/b/c.vtlses"));
}

TEST_F(InstanceChannelTest, BroadcastReachesEveryOtherCopy) {
  InstanceChannel own;
  InstanceChannel other;
  // Broadcast is given the sender's own slot 0 and returns how many copies it reached. Here that
  // is 1, the copy in slot 3, because slot 0 is skipped and no other slot listens.
  ASSERT_TRUE(own.Listen(InstanceSlot::SocketPath(dir_, 0)));
  ASSERT_TRUE(other.Listen(InstanceSlot::SocketPath(dir_, 3)));
  QSignalSpy ownSpy(&own, &InstanceChannel::broadcastReceived);
  QSignalSpy otherSpy(&other, &InstanceChannel::broadcastReceived);

  EXPECT_EQ(InstanceChannel::Broadcast(dir_, 0, 7, "Artist - Song"), 1);
  ASSERT_TRUE(otherSpy.wait(5000));
  // The signal carries the channel id as its first argument and the title bytes as its second.
  EXPECT_EQ(otherSpy.at(0).at(0).toUInt(), 7u);
  EXPECT_EQ(otherSpy.at(0).at(1).toByteArray(), QByteArray("Artist - Song"));
  // The sender's own channel is listening in slot 0, yet it receives nothing.
  EXPECT_EQ(ownSpy.count(), 0);
}

}  // namespace
}  // namespace vantrel
