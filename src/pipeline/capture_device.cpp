#include "pipeline/capture_device.hpp"

#include <algorithm>
#include <new>

#include "core/result_codes.hpp"

namespace vantrel {

namespace {
std::atomic<std::intptr_t> nextSerial{1};
}

CaptureDevice::CaptureDevice() : serial_(nextSerial++) {}

CaptureDevice::~CaptureDevice() {
  // Back ends call Close() in their own destructor while their members still
  // exist; this only catches a thread that is somehow still running.
  stop_ = true;
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CaptureDevice::SetDeliveryGroup(int buffers) { requestedGroup_ = std::clamp(buffers, 1, kMaxDeliveryGroup); }

int CaptureDevice::GroupForWindow(std::chrono::milliseconds window, unsigned samplesPerSec, int bufferFrames) {
  if (bufferFrames <= 0 || samplesPerSec == 0 || window.count() <= 0) return 1;
  const auto perWindow = static_cast<long long>(window.count()) * samplesPerSec / 1000 / bufferFrames;
  return static_cast<int>(std::clamp<long long>(perWindow, 1, kMaxDeliveryGroup));
}

int CaptureDevice::Open(const PcmFormat& format, int inputBytes, MessageQueue& target) {
  Close();
  group_ = requestedGroup_;
  if (inputBytes <= 0 || format.bitsPerSample != 16 || format.channels < 1) return kErrSoundOpen;
  if (const int rc = OpenDevice(format, inputBytes); rc != 0) return rc;
  try {
    block_.assign(static_cast<std::size_t>(inputBytes) * kBufferCount, 0);
  } catch (const std::bad_alloc&) {
    CloseDevice();
    return kErrSoundHeader;
  }
  inputBytes_ = inputBytes;
  target_ = &target;
  for (auto& s : state_) s = State::Free;
  next_ = 0;
  stop_ = false;
  pendingCount_ = 0;
  overruns_ = 0;
  open_ = true;
  return 0;
}

int CaptureDevice::Start() {
  if (!open_ || thread_.joinable() || selfTimed_) return kErrSoundStart;
  if (StartDevice() != 0) return kErrSoundStart;
  if (SelfTimed()) {
    selfTimed_ = true;
    scheduled_ = -1;
    ringFull_ = false;
    FillDue();
    return 0;
  }
  thread_ = std::thread([this] { Run(); });
  return 0;
}

void CaptureDevice::FillDue() {
  const auto now = std::chrono::steady_clock::now();
  for (;;) {
    int index;
    {
      std::lock_guard lock(mutex_);
      if (scheduled_ >= 0) return;  // the next wake-up is already booked
      if (state_[next_] != State::Free) {
        ringFull_ = true;
        return;
      }
      index = next_;
      state_[index] = State::Filling;
    }
    std::uint8_t* data = block_.data() + static_cast<std::size_t>(index) * inputBytes_;
    const bool resync = ringFull_;
    if (resync) CountOverrun();
    ringFull_ = false;
    const Generated made = GenerateBuffer(data, inputBytes_, resync);
    const auto due = made.handOver;
    {
      std::lock_guard lock(mutex_);
      state_[index] = State::Done;
      endsGroup_[index] = made.endsGroup;
      next_ = (next_ + 1) % kBufferCount;
      if (due > now) scheduled_ = index;
    }
    if (due > now) {
      target_->PostAt(Message{kMsgWaveData, index, serial_, {}}, due);
      return;
    }
    target_->Post(kMsgWaveData, index, serial_);
  }
}

void CaptureDevice::Close() {
  if (!open_) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  // A self-timed buffer still booked in the session queue arrives after
  // this and is ignored (IsDone is false once closed).
  selfTimed_ = false;
  scheduled_ = -1;
  CloseDevice();
  block_.clear();
  block_.shrink_to_fit();
  target_ = nullptr;
  open_ = false;
}

bool CaptureDevice::IsDone(std::intptr_t index, std::intptr_t serial) const {
  if (!open_ || serial != serial_ || index < 0 || index >= kBufferCount) return false;
  std::lock_guard lock(mutex_);
  return state_[index] == State::Done;
}

bool CaptureDevice::EndsGroup(int index) const {
  if (index < 0 || index >= kBufferCount) return true;
  std::lock_guard lock(mutex_);
  return endsGroup_[index];
}

std::span<const std::uint8_t> CaptureDevice::Data(int index) const {
  if (!open_ || index < 0 || index >= kBufferCount) return {};
  return {block_.data() + static_cast<std::size_t>(index) * inputBytes_, static_cast<std::size_t>(inputBytes_)};
}

bool CaptureDevice::Requeue(int index) {
  if (!open_ || index < 0 || index >= kBufferCount) return false;
  bool wake;
  {
    std::lock_guard lock(mutex_);
    if (state_[index] != State::Done) return false;
    state_[index] = State::Free;
    // Only a capture thread waiting for this very buffer needs waking; one
    // that is pacing itself or filling would only wake to sleep again.
    wake = waitingForFree_ && index == next_;
    if (index == scheduled_) scheduled_ = -1;
  }
  if (wake) cv_.notify_all();
  if (selfTimed_) FillDue();
  return true;
}

bool CaptureDevice::SleepUntil(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  return !cv_.wait_until(lock, until, [this] { return stop_.load(); });
}

void CaptureDevice::PostNotice(bool away, const std::string& text) {
  if (target_ != nullptr) target_->Post(Message{kMsgCaptureNotice, serial_, away ? 1 : 0, text});
}

void CaptureDevice::Run() {
  for (;;) {
    int index;
    {
      std::unique_lock lock(mutex_);
      // Buffers come back in the order they were handed out, so waiting for
      // the next one in the ring keeps the data in order. A group cut short
      // goes now: the session may need it to hand buffers back.
      if (state_[next_] != State::Free && pendingCount_ > 0 && !stop_) {
        lock.unlock();
        PostPending();
        lock.lock();
      }
      waitingForFree_ = true;
      cv_.wait(lock, [this] { return stop_.load() || state_[next_] == State::Free; });
      waitingForFree_ = false;
      if (stop_) return;
      index = next_;
      state_[index] = State::Filling;
    }
    std::uint8_t* data = block_.data() + static_cast<std::size_t>(index) * inputBytes_;
    if (!FillBuffer(data, inputBytes_)) {
      // Device gone or stopping: park the buffer; Close() cleans up.
      bool lost;
      {
        std::lock_guard lock(mutex_);
        state_[index] = State::Free;
        lost = !stop_;
      }
      if (lost) {
        PostPending();
        target_->Post(kMsgCaptureLost, serial_);
      }
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      state_[index] = State::Done;
      next_ = (next_ + 1) % kBufferCount;
    }
    if (pendingCount_ == 0) pendingFirst_ = index;
    if (++pendingCount_ >= group_) PostPending();
  }
}

void CaptureDevice::PostPending() {
  {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < pendingCount_; ++i) endsGroup_[(pendingFirst_ + i) % kBufferCount] = i == pendingCount_ - 1;
  }
  for (int i = 0; i < pendingCount_; ++i) target_->Post(kMsgWaveData, (pendingFirst_ + i) % kBufferCount, serial_);
  pendingCount_ = 0;
}

}  // namespace vantrel
