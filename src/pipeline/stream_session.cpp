/*
 * Runs one streaming session on the worker thread. On kMsgStart it builds the encoder, may start
 * capture early for the recording, has the subclass Connect, then starts or keeps the capture and
 * marks the session as streaming. Each kMsgWaveData buffer is metered, watched for silence,
 * encoded into the RecordingTee (recorder first, then output) and requeued. A failed encode turns
 * capturing off and posts kMsgStart again, which resets and reconnects. The connected_, capturing_
 * and recordOnly_ flags decide what a buffer does, and Turned() stamps lastTurn_ so the watchdog
 * can see the thread move.
 */
#include "pipeline/stream_session.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/log.hpp"
#include "core/result_codes.hpp"
#include "pipeline/capture_devices.hpp"

namespace vantrel {

namespace {
constexpr int kQualityLevel = 2;
// Upper bound on the encoder's input size; a larger size, or a size of zero or less, is refused as
// kErrBufferTooBig.
constexpr int kMaxInputBytes = 16384;
constexpr float kSilenceDb = LevelMeter::kSilenceDb;
// Keeps the queue of an idle session turning, so its heartbeat stays fresh.
// Far from the ids subclasses use.
constexpr unsigned kTurnTimerId = 0x7475;
// Period of the turn timer; OnMessage stamps the turn for each tick and then drops it.
constexpr int kTurnPeriodMs = 1000;
}  // namespace

StreamSession::StreamSession(Key /*key*/, MainWindowLink& mainWindow) : link_(mainWindow) {}

// SessionOwner has stopped the thread; worker_ joins it at the latest.
StreamSession::~StreamSession() = default;

int StreamSession::Start(const StreamParams& params) {
  {
    std::lock_guard lock(titleLock_);
    // params_.title is also read under titleLock_ by AttachOutput on the session thread.
    params_ = params;
  }
  SetMetersOn(params.metersOn != 0);
  silence_.Configure(params.silenceLevelDb, params.silenceSeconds, static_cast<int>(params.pcmFormat.samplesPerSec));
  // The recorder is created once and then kept across restarts; only transport type 0 gets one.
  if (!params.recordFolder.empty() && !recorder_) {
    if (params.transportType == 0) {
      recorder_ = std::make_unique<AdtsRecorder>(
          params.recordFolder, params.recordSplitSeconds,
          [this](bool failed, const std::string& text) { link_.PostRecording(failed, text); });
    } else {
      // RTP carries bare access units (or LATM); the files are ADTS.
      LogWarn("record", "no recording: it keeps ADTS frames, which only the HTTP-family methods (3 to 6) send");
      link_.PostRecording(true, "only stream methods 3 to 6 can be recorded");
    }
  }
  // Refreshes the stamp before the thread runs, so the watchdog does not see the stamp taken at
  // construction.
  Turned();
  worker_.Queue().SetTimer(kTurnTimerId, kTurnPeriodMs);
  worker_.Start();
  // 0 when kMsgStart was queued, -1 when the post failed.
  return Post(kMsgStart) ? 0 : -1;
}

int StreamSession::SetTitle(const std::string& text) {
  {
    std::lock_guard lock(titleLock_);
    params_.title = text;
    titleText_ = text;
  }
  // An empty title is not reported to the main window, but kMsgTitle still passes it to the
  // output.
  if (!text.empty()) link_.PostTitle(text);
  Post(kMsgTitle);
  return 0;
}

std::string StreamSession::Title() const {
  std::lock_guard lock(titleLock_);
  return titleText_;
}

void StreamSession::SetMetersOn(bool on) {
  std::lock_guard lock(metersLock_);
  metersOn_ = on;
}

void StreamSession::RequestStop() {
  // The exchange lets only the first call act; later calls, or calls when the thread is not
  // running, return at once.
  if (!worker_.IsRunning() || stopRequested_.exchange(true)) return;
  worker_.RequestStop();
  // The meters fall to the bottom at once.
  link_.PostLevels(LevelRecord{kSilenceDb, kSilenceDb, kSilenceDb, kSilenceDb});
  // Clearing these atomics from the caller's thread makes OnWaveData stop encoding before the
  // session thread has handled the stop.
  capturing_ = false;
  connected_ = false;
}

bool StreamSession::Stop() {
  if (!worker_.IsRunning()) return true;
  RequestStop();
  return worker_.Stop();
}

const std::string& StreamSession::ConfigHex() const {
  static const std::string kEmpty;
  // The static empty string keeps the returned reference valid while no encoder exists.
  return encoder_ ? encoder_->ConfigHex() : kEmpty;
}

std::unique_ptr<CaptureDevice> StreamSession::CreateCapture() { return CreateCaptureDevice(params_.deviceName); }

void StreamSession::AttachOutput(std::unique_ptr<OutputSink> output) {
  {
    std::lock_guard lock(titleLock_);
    // The new output starts with the latest title, including one set while Connect was running.
    titleText_ = params_.title;
  }
  output_ = std::move(output);
  // The encoder writes through the tee, which forwards to output_, so after this its frames reach
  // the new output.
  if (encoder_) encoder_->SetSink(EncoderSink());
  connected_ = output_ != nullptr;
}

void StreamSession::ReleaseOutput(std::unique_ptr<OutputSink> output) {
  if (output) output->Release();
}

void StreamSession::OnMessage(const Message& m) {
  Turned();
  switch (m.id) {
    case kMsgStart:
      OnStartMessage();
      break;
    case kMsgTitle:
      SendTitle();
      break;
    case kMsgWaveData:
      OnWaveData(m.wParam, m.lParam);
      break;
    case kMsgCaptureLost:
      // A sound device that went away (unplugged) does not come back by
      // restarting; report it like a device that cannot be opened.
      if (capture_ && m.wParam == capture_->Serial() && !PollStop()) {
        link_.PostError(kErrSoundOpen);
        worker_.PostQuit();
      }
      break;
    case kMsgCaptureNotice:
      // The device goes on (with silence while its input is away); the
      // operator hears why.
      if (capture_ && m.wParam == capture_->Serial() && !PollStop()) link_.PostInputNotice(m.lParam != 0, m.text);
      break;
    case kMsgTimer:
      // Turn ticks exist only to keep the queue moving; Turned() above has already recorded this
      // one.
      if (static_cast<unsigned>(m.wParam) == kTurnTimerId) break;
      OnTimer(static_cast<unsigned>(m.wParam));
      break;
    default:
      break;
  }
}

void StreamSession::OnThreadEnd() {
  // Reset runs before the end notice, so the capture, the encoder and the output are gone when the
  // main window hears of it.
  Reset();
  link_.PostSessionEnded();
}

void StreamSession::Reset() {
  connected_ = false;
  capturing_ = false;
  recordOnly_ = false;
  CloseCapture();
  encoder_.reset();
  if (output_) {
    output_->Close();
    output_->Release();
    output_.reset();
  }
  OnReset();
}

int StreamSession::CreateEncoder() {
  const PcmFormat& pcm = params_.pcmFormat;
  try {
    encoder_ = std::make_unique<EncoderAdapter>(static_cast<int>(pcm.samplesPerSec), pcm.channels, pcm.bitsPerSample,
                                                output_.get(), CreateCodec());
  } catch (const std::bad_alloc&) {
    link_.PostError(kErrEncoderCreate);
    return -1;
  }
  const EncodingParams ep{params_.sampleRate, params_.channelMode, params_.codec, params_.bitrate,
                          params_.voiceOptimize};
  int error = 0;
  inputBytes_ = 0;
  // An encoder that cannot be opened is reported like refused parameters.
  if (!encoder_->IsOpen() || !encoder_->SetParameters(ep)) {
    error = kErrEncoderParams;
  } else if (!encoder_->SetTransportType(params_.transportType)) {
    error = kErrEncoderTransport;
  } else if (!encoder_->SetQuality(kQualityLevel)) {
    error = kErrEncoderQuality;
  } else if (!encoder_->GetInputSize(inputBytes_)) {
    error = kErrEncoderInputSize;
  } else if (inputBytes_ > kMaxInputBytes || inputBytes_ <= 0) {
    error = kErrBufferTooBig;
  }
  if (error == 0) return 0;
  LogWarn("session", "encoder set-up refused (error " + std::to_string(error) + ", input size " +
                         std::to_string(inputBytes_) + " bytes); the encoder's reason is logged above");
  link_.PostError(error);
  // On failure the output and the encoder are dropped together, leaving nothing half set up for
  // the next kMsgStart.
  if (output_) {
    output_->Release();
    output_.reset();
  }
  encoder_.reset();
  return -1;
}

int StreamSession::StartCapture() {
  capture_ = CreateCapture();
  if (!capture_) {
    link_.PostError(kErrSoundOpen);
    return -1;
  }
  // Frames per buffer for 16-bit samples: 4096 bytes in stereo give 4096 / (2 × 2) = 1024 frames;
  // a channel count below 1 is treated as 1.
  const int bufferFrames = inputBytes_ / (2 * std::max<int>(params_.pcmFormat.channels, 1));
  capture_->SetDeliveryGroup(
      CaptureDevice::GroupForWindow(CaptureDeliveryWindow(), params_.pcmFormat.samplesPerSec, bufferFrames));
  if (const int rc = capture_->Open(params_.pcmFormat, inputBytes_, worker_.Queue()); rc != 0) {
    LogWarn("session", "sound device \"" + params_.deviceName + "\" did not open (error " + std::to_string(rc) + ")");
    link_.PostError(rc);
    return -1;
  }
  if (capture_->Start() != 0) {
    LogWarn("session", "sound device \"" + params_.deviceName + "\" did not start");
    link_.PostError(kErrSoundStart);
    return -1;
  }
  return 0;
}

void StreamSession::CloseCapture() {
  if (capture_) capture_->Close();
  capture_.reset();
}

void StreamSession::OnStartMessage() {
  // A kMsgStart that arrives while connected is ignored, so extra posts do nothing.
  if (connected_) return;
  // A restart keeps the recording's capture running, so the recording has
  // no gap: only the encoder and the output start afresh.
  std::unique_ptr<CaptureDevice> kept;
  // A stopping session does not keep its capture, so the Reset below closes it.
  if (recorder_ && capture_ && !PollStop()) kept = std::move(capture_);
  Reset();
  link_.PostStatus(kStatusInitEncoder, 0, {});
  if (CreateEncoder() != 0) {
    worker_.PostQuit();
    return;
  }
  encoder_->SetSink(EncoderSink());
  if (recorder_) {
    // The recording starts with the capture, before the server is reached.
    if (kept) {
      capture_ = std::move(kept);
    } else if (StartCapture() != 0) {
      worker_.PostQuit();
      return;
    }
    // Until streaming starts, OnWaveData only feeds the recording, and WaitStop keeps taking
    // buffers during Connect.
    recordOnly_ = true;
  }
  link_.PostStatus(kStatusConnecting, 0, {});
  if (Connect() != 0) {
    worker_.PostQuit();
    return;
  }
  // Connect returned 0 without attaching an output, so the session starts over through the queue.
  if (!connected_) {
    Post(kMsgStart);
    return;
  }
  link_.PostStatus(kStatusInitSound, 0, {});
  // A capture exists here only when the recording started it or kept it.
  if (!capture_ && StartCapture() != 0) {
    worker_.PostQuit();
    return;
  }
  link_.PostStatus(kStatusStreaming, 0, params_.webUrl);
  recordOnly_ = false;
  streamingSince_ = std::chrono::steady_clock::now();
  capturing_ = true;
  connected_ = true;
  // Sends the current title to the new output once streaming has started.
  Post(kMsgTitle);
}

void StreamSession::SendTitle() {
  if (connected_ && capturing_ && output_) output_->SendTitle(Title());
}

void StreamSession::NotifyRetry() { link_.PostRetry(kRetryHttp); }

void StreamSession::MeasureLevels(const std::uint8_t* samples, std::size_t byteCount) {
  link_.PostLevels(meter_.Measure(samples, byteCount, params_.pcmFormat.channels));
}

void StreamSession::WatchSilence(const std::uint8_t* samples, std::size_t byteCount) {
  switch (silence_.Feed(samples, byteCount, params_.pcmFormat.channels)) {
    case SilenceDetector::Change::kSilence:
      link_.PostSilence(true, silence_.QuietSeconds());
      break;
    case SilenceDetector::Change::kAudioBack:
      link_.PostSilence(false, 0);
      break;
    case SilenceDetector::Change::kNone:
      break;
  }
}

IoResult StreamSession::RecordingTee::WriteFrame(const std::uint8_t* data, int length) {
  // Every frame is recorded, even one the output then fails on; bytesSent_ counts only what the
  // output took.
  if (session_.recorder_ && length > 0) session_.recorder_->Write(data, static_cast<std::size_t>(length));
  if (!session_.output_) return IoResult::Done(length);
  const IoResult result = session_.output_->WriteFrame(data, length);
  if (!result.failed() && length > 0)
    session_.bytesSent_.fetch_add(static_cast<std::uint64_t>(length), std::memory_order_relaxed);
  return result;
}

bool StreamSession::WaitStop(int timeoutMs) {
  Turned();
  // Without a recording that needs buffers, this is a plain wait on the stop signal.
  if (!recordOnly_ || !capture_) {
    const bool stopped = StopEvent().Wait(timeoutMs);
    Turned();
    return stopped;
  }
  // Take the capture's buffers meanwhile; other messages wait their turn
  // and go back to the queue afterwards.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<Message> later;
  bool stopped = false;
  for (;;) {
    if (StopEvent().Poll()) {
      stopped = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    Message m;
    bool quit = false;
    // GetFor returns false on a timeout or on a quit; after a timeout the loop checks the time
    // left again.
    if (!worker_.Queue().GetFor(m, static_cast<int>(left.count()), quit)) {
      if (!quit) continue;
      // Only a stop ends the loop early; the quit goes back for the loop.
      worker_.PostQuit();
      stopped = StopEvent().Wait(static_cast<int>(left.count()));
      break;
    }
    Turned();
    // Buffers are encoded for the recording, turn ticks are dropped, and any other message is held
    // for later.
    if (m.id == kMsgWaveData && recordOnly_) {
      OnWaveData(m.wParam, m.lParam);
    } else if (!(m.id == kMsgTimer && static_cast<unsigned>(m.wParam) == kTurnTimerId)) {
      later.push_back(std::move(m));
    }
  }
  // Held messages go back to the queue in the order they arrived.
  for (Message& m : later) worker_.Post(std::move(m));
  Turned();
  return stopped;
}

void StreamSession::OnWaveData(std::intptr_t index, std::intptr_t serial) {
  // Buffers that the current capture does not confirm as done, by index and serial, are ignored.
  if (PollStop() || !capture_ || !capture_->IsDone(index, serial)) return;
  if (recordOnly_ && !connected_) {
    // Before the output is up: the recording (and the alarm) only.
    const auto data = capture_->Data(static_cast<int>(index));
    WatchSilence(data.data(), data.size());
    if (encoder_) encoder_->Encode(data.data(), static_cast<int>(data.size()));
    capture_->Requeue(static_cast<int>(index));
    return;
  }
  if (!connected_ || !capturing_) return;
  bool metersOn;
  {
    std::lock_guard lock(metersLock_);
    metersOn = metersOn_;
  }
  StallForTests();
  const auto data = capture_->Data(static_cast<int>(index));
  if (capturing_ && metersOn) MeasureLevels(data.data(), data.size());
  WatchSilence(data.data(), data.size());
  // Tells the output whether this buffer ends its delivery group.
  if (output_) output_->SetMoreFollows(!capture_->EndsGroup(static_cast<int>(index)));
  // Encode returning false drops connected_, which leads to the reconnection below.
  if (encoder_) connected_ = encoder_->Encode(data.data(), static_cast<int>(data.size()));
  if (connected_) {
    capture_->Requeue(static_cast<int>(index));
    return;
  }
  capturing_ = false;
  // Without a recorder the buffer is not requeued; the Reset run by the next kMsgStart closes the
  // capture.
  if (recorder_) {
    // The recording goes on through the reconnection.
    recordOnly_ = true;
    capture_->Requeue(static_cast<int>(index));
  }
  // The restart is queued first; the notices below only report why it happens.
  Post(kMsgStart);
  const std::string why = output_ ? output_->WriteFailure() : std::string();
  const std::string detail = why.empty() ? std::string("sending the stream failed") : why;
  LogWarn("session", detail + "; reconnecting");
  link_.PostRetryDetail(detail);
  NotifyRetry();
}

// Test builds only: VANTREL_TEST_STALL_SESSION_MS=N makes the thread stop
// turning N ms after streaming started, as a thread stuck in a driver or a
// library call would. It still ends on a stop, so the run can be stopped.
void StreamSession::StallForTests() {
#ifdef VANTREL_TEST_HOOKS
  static const long stallAfterMs = [] {
    const char* value = std::getenv("VANTREL_TEST_STALL_SESSION_MS");
    return value != nullptr ? std::strtol(value, nullptr, 10) : -1L;
  }();
  // Stalls only once streaming has lasted the given time; a negative value or a missing variable
  // disables the stall.
  if (stallAfterMs < 0 || std::chrono::steady_clock::now() - streamingSince_ < std::chrono::milliseconds(stallAfterMs))
    return;
  LogWarn("session", "stalling the session thread for a test");
  // Blocks until the stop signal is set, like a stuck thread would, yet still ends when Stop is
  // called.
  StopEvent().Wait(-1);
#endif
}

}  // namespace vantrel
