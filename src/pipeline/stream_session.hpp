#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "core/main_window_link.hpp"
#include "core/output_sink.hpp"
#include "core/stream_params.hpp"
#include "core/worker.hpp"
#include "pipeline/aac_codec.hpp"
#include "pipeline/adts_recorder.hpp"
#include "pipeline/capture_device.hpp"
#include "pipeline/encoder_adapter.hpp"
#include "pipeline/level_meter.hpp"
#include "pipeline/silence_detector.hpp"

namespace vantrel {

template <class Session>
class SessionOwner;

// One streaming run: a worker thread that owns the capture device, the
// encoder and one output, restarts itself with a fresh encoder and output
// whenever the output fails, and reports progress to the main window.
//
// Threads: the owner (user-interface thread) calls Start, SetTitle,
// SetMetersOn and Stop; everything else runs on the session thread.
//
// How a destination-specific subclass hooks in (all on the session thread):
// - Connect() runs after the encoder exists (Encoder(), ConfigHex(),
//   InputBytes() are valid). It creates its output, drives the handshake,
//   and watches the stop event in every wait through WaitStop()/PollStop()
//   (outputs get StopEvent() for their own waits). On success it hands the
//   output over with AttachOutput(), which copies the current title for it,
//   makes it the encoder's sink and sets connected. An output it gives up on
//   goes to ReleaseOutput(). Return 0 to go on (connected, or not connected
//   after NotifyRetry(): the session then starts over at once), non-zero to
//   end the thread (post an error code through Link() first if there is one).
// - NotifyRetry() posts the retry notice (HTTP kind by default).
// - OnTimer() receives ticks of timers set on SessionQueue(); OnReset() runs
//   at the end of every Reset() (kill timers there).
// - Params() is the session's copy of the parameter block; read the title
//   with Title(), which is guarded against SetTitle.
//
// Lifetime: the session thread calls the subclass's overrides, so it must end
// before any part of the subclass is destroyed. Sessions are therefore made
// only by MakeSession<T>(args...), which wraps T in a final SessionOwner<T>
// whose destructor runs Stop() first. A subclass takes the Key as its first
// constructor argument and passes it on; it has no stop duty of its own.
// Stop() is also safe before Start() and more than once.
class StreamSession : private WorkerHandler {
 public:
  // Proof of construction through MakeSession.
  class Key {
    Key() = default;
    template <class>
    friend class SessionOwner;
  };

  virtual ~StreamSession();
  StreamSession(const StreamSession&) = delete;
  StreamSession& operator=(const StreamSession&) = delete;

  // Copies params and starts the session (kMsgStart). Returns what the post
  // returns.
  int Start(const StreamParams& params);
  // Makes text the current title: reports a non-empty one to the main window
  // and has the session thread pass it to the output. Returns 0.
  int SetTitle(const std::string& text);
  // Switches the level meters; the session reads the switch per buffer.
  void SetMetersOn(bool on);
  // First half of the stop protocol, never blocks: stop signal, quit,
  // silence levels to the main window. The session thread ends soon after
  // (every wait watches the stop signal) and its last notice is
  // MainWindowLink::PostSessionEnded; Stop() then only joins.
  void RequestStop();
  // The stop protocol: RequestStop(), bounded waits for the thread, join. The
  // owner deletes the object afterwards. Returns true when the thread ended
  // within the bounded waits.
  bool Stop();

  // The session's stop signal (manual-reset): outputs take it for their own
  // waits; it is set once by Stop() and never cleared.
  StopSignal& StopEvent() { return worker_.StopEvent(); }

  // Bytes of encoded stream the outputs of this session took. Any thread.
  std::uint64_t BytesSent() const { return bytesSent_.load(std::memory_order_relaxed); }
  // When the session thread last turned: took a message from its queue
  // (a 1 s timer keeps an idle queue turning) or ran one of the bounded
  // waits of Connect(). A stamp that stops moving means a stuck thread; the
  // service watchdog reads it from the main thread. Any thread.
  std::chrono::steady_clock::time_point LastTurn() const {
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastTurn_.load()));
  }

 protected:
  StreamSession(Key key, MainWindowLink& mainWindow);

  // --- hooks for the destination-specific subclasses ----------------------
  virtual int Connect() = 0;
  // Passes the current title to the output when streaming.
  virtual void SendTitle();
  // Posts the retry notice; the HTTP family's kind by default.
  virtual void NotifyRetry();
  // Thread timer ticks (MessageQueue::SetTimer on Queue()).
  virtual void OnTimer(unsigned /*timerId*/) {}
  // Factories, overridable for tests.
  virtual std::unique_ptr<AacCodec> CreateCodec() { return nullptr; }
  virtual std::unique_ptr<CaptureDevice> CreateCapture();
  // Runs at the end of Reset(), after the output is gone (kill timers here).
  virtual void OnReset() {}
  // How much audio the capture may gather before handing it over (see
  // CaptureDevice::SetDeliveryGroup): none by default, each buffer goes as
  // soon as it is full.
  virtual std::chrono::milliseconds CaptureDeliveryWindow() const { return std::chrono::milliseconds{0}; }

  // --- helpers for Connect() -----------------------------------------------
  // Session copy of the parameters; the session thread may change fields
  // (the multicast address replaces webUrl). The title is read with Title().
  StreamParams& Params() { return params_; }
  MainWindowLink& Link() { return link_; }
  EncoderAdapter* Encoder() { return encoder_.get(); }
  OutputSink* Output() { return output_.get(); }
  int InputBytes() const { return inputBytes_; }
  const std::string& ConfigHex() const;
  // Watch the stop signal (without consuming it); true when stopped.
  bool PollStop() {
    Turned();
    return StopEvent().Poll();
  }
  // While recording, the capture already runs during Connect(): these waits
  // keep taking its buffers (encoded for the recording only) so nothing is
  // lost while the server is away.
  bool WaitStop(int timeoutMs);
  // Takes the output: copies the current title for it, makes it the session's
  // output and the encoder's sink, sets connected.
  void AttachOutput(std::unique_ptr<OutputSink> output);
  // Releases an output that never got attached (its Release(), then delete).
  static void ReleaseOutput(std::unique_ptr<OutputSink> output);
  std::string Title() const;
  bool IsConnected() const { return connected_.load(); }
  bool IsCapturing() const { return capturing_.load(); }

  // Session-thread operations, also usable by subclasses.
  void Reset();
  int CreateEncoder();
  int StartCapture();
  void CloseCapture();
  MessageQueue& SessionQueue() { return worker_.Queue(); }
  // Posts to the session thread's own queue.
  bool Post(unsigned id, std::intptr_t wParam = 0, std::intptr_t lParam = 0) {
    return worker_.Post(id, wParam, lParam);
  }

  // Session thread: the message handler and the end-of-thread hook (Reset).
  void OnMessage(const Message& message) override;
  void OnThreadEnd() override;

 private:
  void OnStartMessage();
  void OnWaveData(std::intptr_t index, std::intptr_t serial);
  void MeasureLevels(const std::uint8_t* samples, std::size_t byteCount);
  void WatchSilence(const std::uint8_t* samples, std::size_t byteCount);
  // The encoder's sink: each frame to the recorder (when recording), then to
  // the output when one is attached, counting what the output took.
  class RecordingTee final : public OutputSink {
   public:
    explicit RecordingTee(StreamSession& session) : session_(session) {}
    void Close() override {}
    IoResult WriteFrame(const std::uint8_t* data, int length) override;
    void SetMoreFollows(bool more) override {
      if (session_.output_) session_.output_->SetMoreFollows(more);
    }
    void SendTitle(const std::string& text) override {
      if (session_.output_) session_.output_->SendTitle(text);
    }
    void Release() override {}

   private:
    StreamSession& session_;
  };
  OutputSink* EncoderSink() { return &tee_; }

  void Turned() { lastTurn_ = std::chrono::steady_clock::now().time_since_epoch().count(); }
  void StallForTests();

  MainWindowLink& link_;
  StreamParams params_;
  int inputBytes_ = 0;
  std::atomic<bool> connected_{false};
  std::atomic<bool> capturing_{false};
  std::unique_ptr<EncoderAdapter> encoder_;
  std::unique_ptr<OutputSink> output_;
  std::unique_ptr<CaptureDevice> capture_;
  std::unique_ptr<AdtsRecorder> recorder_;  // the whole session long, across restarts
  RecordingTee tee_{*this};
  bool recordOnly_ = false;
  std::atomic<std::uint64_t> bytesSent_{0};  // capturing for the recording while Connect() runs
  std::atomic<bool> stopRequested_{false};

  mutable std::mutex titleLock_;  // params_.title and titleText_
  std::string titleText_;
  std::mutex metersLock_;  // the meters switch
  bool metersOn_ = true;
  LevelMeter meter_;
  SilenceDetector silence_;
  std::atomic<std::chrono::steady_clock::rep> lastTurn_{std::chrono::steady_clock::now().time_since_epoch().count()};
  std::chrono::steady_clock::time_point streamingSince_{};
  WorkerThread worker_{*this};  // last: stopped and joined before the rest goes
};

// The most-derived class of every session: stops the thread before the
// subclass's own destructor runs.
template <class Session>
class SessionOwner final : public Session {
 public:
  template <class... Args>
  explicit SessionOwner(Args&&... args) : Session(StreamSession::Key{}, std::forward<Args>(args)...) {}
  ~SessionOwner() override { this->Stop(); }
};

// Creates a session of type Session (a StreamSession subclass whose
// constructor takes StreamSession::Key first, then args).
template <class Session, class... Args>
std::unique_ptr<Session> MakeSession(Args&&... args) {
  return std::make_unique<SessionOwner<Session>>(std::forward<Args>(args)...);
}

}  // namespace vantrel
