#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/message_queue.hpp"
#include "core/stream_params.hpp"

namespace vantrel {

// Posted by the capture thread when the device failed beyond recovery
// (wParam = the device's Serial()); no further buffers will come.
inline constexpr unsigned kMsgCaptureLost = 1024 + 64;
// Posted by the capture thread when its input went away or came back while
// the device goes on (wParam = Serial(), lParam = 1 away, 0 back; text = what
// to tell the operator).
inline constexpr unsigned kMsgCaptureNotice = 1024 + 65;

// A sound source that records into a ring of 15 fixed-size buffers.
//
// The session thread calls Open, Start, Requeue and Close. A capture thread of
// our own fills free buffers in order and posts each full one to the session
// queue as kMsgWaveData (wParam = buffer index, lParam = Serial()). A buffer
// is filled again only after the session hands it back with Requeue, so a
// slow consumer stalls the ring instead of growing memory. Back ends supply
// the device calls; every blocking wait they make must end within ~100 ms of
// StopRequested() turning true so Close() always returns promptly.
//
// A back end that makes its samples instead of recording them (the test
// tone) is self-timed: it needs no thread. Its buffers are filled on the
// session thread, at Start and whenever one comes back, and each is posted
// for the moment its last frame is due (MessageQueue::PostAt); buffers whose
// time has already passed (a session that was held up) go at once, as a
// sound card's backlog would. So the session wakes once per buffer and no
// other thread wakes at all.
//
// Delivery groups: a session that does not need each buffer the moment it is
// full (a stream over TCP, whose listeners buffer seconds) can ask for its
// buffers in groups of a few. The buffers stay the same, in the same order;
// they are only handed over together, once the last of the group is full, so
// the session thread (and a capture thread) wakes once per group instead of
// once per buffer. A wake-up costs far more than its few instructions: the
// encoder then starts on cold caches, which the next buffers of the same
// group find warm.
class CaptureDevice {
 public:
  static constexpr int kBufferCount = 15;
  // The largest group: the ring must hold the group being filled, the one
  // being encoded and one more of slack.
  static constexpr int kMaxDeliveryGroup = kBufferCount / 3;

  // Buffers to hand over together, 1 (the default: each when full) to
  // kMaxDeliveryGroup. Set before Open; takes effect at the next Open.
  void SetDeliveryGroup(int buffers);
  // The group size that spans about `window` of audio at the format's rate
  // with buffers of bufferFrames frames: at least 1, at most kMaxDeliveryGroup.
  static int GroupForWindow(std::chrono::milliseconds window, unsigned samplesPerSec, int bufferFrames);

  CaptureDevice();
  virtual ~CaptureDevice();
  CaptureDevice(const CaptureDevice&) = delete;
  CaptureDevice& operator=(const CaptureDevice&) = delete;

  // Opens the device and sets up the buffers, each exactly inputBytes long.
  // Returns 0, or the error code to report: kErrSoundOpen when the device
  // refuses the format, kErrSoundPrepare when it cannot be made ready,
  // kErrSoundHeader when the buffers cannot be allocated.
  int Open(const PcmFormat& format, int inputBytes, MessageQueue& target);
  // Starts recording. 0, or kErrSoundStart.
  int Start();
  // Stops the capture thread and the device and frees the buffers. Safe to
  // call when nothing is open, and more than once.
  void Close();

  // True when the message parameters name a full buffer of this device that
  // the session has not handed back yet (the "done" state).
  bool IsDone(std::intptr_t index, std::intptr_t serial) const;
  // The recorded bytes of a full buffer.
  std::span<const std::uint8_t> Data(int index) const;
  // True when the full buffer is the last of its delivery group (always with
  // groups of one): what follows it comes only later.
  bool EndsGroup(int index) const;
  // Hands a processed buffer back for recording. False when it was not full.
  bool Requeue(int index);

  bool IsOpen() const { return open_; }
  // Tells apart messages of this device from those of an earlier one that
  // may still sit in the session queue; never 0.
  std::intptr_t Serial() const { return serial_; }
  int InputBytes() const { return inputBytes_; }
  // Count of overruns recovered since Open (for diagnostics and tests).
  int OverrunCount() const { return overruns_.load(); }

 protected:
  // Back end: open and prepare the device for 16-bit interleaved PCM. 0,
  // kErrSoundOpen (device or format refused) or kErrSoundPrepare.
  virtual int OpenDevice(const PcmFormat& format, int inputBytes) = 0;
  // Back end: start the device. 0 or kErrSoundStart.
  virtual int StartDevice() = 0;
  // Back end with a thread, capture thread: fill exactly bytes of data. False
  // when stop was requested or the device failed beyond recovery.
  virtual bool FillBuffer(std::uint8_t* /*data*/, int /*bytes*/) { return false; }
  // Back end: stop and close the device; called after the thread has ended.
  virtual void CloseDevice() = 0;
  // Self-timed back ends return true and implement GenerateBuffer instead of
  // FillBuffer.
  virtual bool SelfTimed() const { return false; }
  // What a self-timed back end says of a buffer it made: when it is to be
  // handed over (when its last frame is due, or with a delivery group above
  // 1, when the last frame of its group is due) and whether it closes its
  // group.
  struct Generated {
    std::chrono::steady_clock::time_point handOver;
    bool endsGroup = true;
  };
  // Self-timed back end, session thread: fill exactly bytes of data with the
  // next samples. resync says the ring was full and time went by unrecorded:
  // start a fresh schedule with this buffer due now.
  virtual Generated GenerateBuffer(std::uint8_t* /*data*/, int /*bytes*/, bool /*resync*/) {
    return {std::chrono::steady_clock::now(), true};
  }

  // Buffers handed over together (see SetDeliveryGroup); fixed while open.
  int DeliveryGroup() const { return group_; }
  bool StopRequested() const { return stop_.load(); }
  // Sleeps until the time point or a stop request. False on stop.
  bool SleepUntil(std::chrono::steady_clock::time_point until);
  void CountOverrun() { ++overruns_; }
  // Capture thread: tells the session the input went away (or came back).
  void PostNotice(bool away, const std::string& text);

 private:
  enum class State : std::uint8_t { Free, Filling, Done };
  void Run();
  // Self-timed: fills free buffers in ring order and posts them, up to the
  // first one that is not due yet.
  void FillDue();
  // Capture thread: hands over the buffers filled but not yet posted.
  void PostPending();

  std::vector<std::uint8_t> block_;
  int inputBytes_ = 0;
  MessageQueue* target_ = nullptr;
  std::intptr_t serial_;
  bool open_ = false;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  State state_[kBufferCount] = {};
  bool endsGroup_[kBufferCount] = {};  // set with Done: the buffer closes its group
  int next_ = 0;                       // the buffer the thread fills next: strict ring order
  bool waitingForFree_ = false;        // the thread waits for buffer next_ to come back
  bool selfTimed_ = false;             // running without a thread
  int scheduled_ = -1;                 // self-timed: the buffer posted for later, or -1
  bool ringFull_ = false;              // self-timed: the last fill stopped at a full ring
  int requestedGroup_ = 1;
  int group_ = 1;
  int pendingFirst_ = 0;  // capture thread: the first filled buffer not yet posted
  int pendingCount_ = 0;  // capture thread: how many follow it, in ring order
  std::atomic<bool> stop_{false};
  std::atomic<int> overruns_{0};
  std::thread thread_;
};

}  // namespace vantrel
