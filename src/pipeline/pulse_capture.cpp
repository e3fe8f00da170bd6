#include "pipeline/pulse_capture.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

#include "core/log.hpp"
#include "core/result_codes.hpp"

namespace vantrel {

namespace {

// Longest single wait of the capture thread; bounds how long Close() takes.
// The server's data wakes the thread anyway; while silence is paced, the
// shorter wait keeps it close to the clock.
constexpr int kPollMs = 50;
constexpr int kSilencePollMs = 10;
// Pause between attempts while the server or the source is away.
constexpr auto kRetryPause = std::chrono::seconds(1);
// A server that accepts the connection but does not answer is given up on.
constexpr auto kAttemptLimit = std::chrono::seconds(2);
// A stream that delivers nothing for this long (a source that stalls, a
// stream the server never links) counts as gone, so silence keeps the
// listeners.
constexpr auto kStallLimit = std::chrono::seconds(1);
// What the server delivers at a time: small, so it adds little latency.
constexpr pa_usec_t kFragmentUsec = 20000;
// What the server keeps for us while the session is held up; older audio
// is dropped there, as a sound card would.
constexpr pa_usec_t kBacklogUsec = 2000000;

constexpr const char* kDefaultMonitor = "@DEFAULT_MONITOR@";
constexpr const char* kDefaultSource = "@DEFAULT_SOURCE@";

}  // namespace

struct PulseCallbacks {
  static void OnContextState(pa_context* context, void* self);
  static void OnStreamState(pa_stream* stream, void* self);
  static void OnStreamRead(pa_stream* stream, std::size_t bytes, void* self);
  static void OnServerEvent(pa_context* context, pa_subscription_event_type_t facility, std::uint32_t index,
                            void* self);
  static void OnServerInfo(pa_context* context, const pa_server_info* info, void* self);
  static void OnTiming(pa_stream* stream, int success, void* self);
};

PulseCapture::PulseCapture(std::string source) : source_(std::move(source)) {}

PulseCapture::~PulseCapture() { Close(); }

int PulseCapture::OpenDevice(const PcmFormat& format, int inputBytes) {
  frameBytes_ = 2 * format.channels;
  if (format.channels > 2 || inputBytes % frameBytes_ != 0) return kErrSoundOpen;
  pa_sample_spec spec{PA_SAMPLE_S16LE, format.samplesPerSec, static_cast<std::uint8_t>(format.channels)};
  if (pa_sample_spec_valid(&spec) == 0) return kErrSoundOpen;
  rate_ = static_cast<int>(format.samplesPerSec);
  channels_ = format.channels;
  link_ = Link::kDown;
  reportedDown_ = false;
  everUp_ = false;
  pending_.clear();
  pendingAt_ = 0;
  nextAttempt_ = Clock::now();
  silenceOrigin_ = Clock::now();
  silenceFrames_ = 0;
  return 0;
}

void PulseCapture::CloseDevice() {
  // The capture thread has ended: its libpulse objects are ours now.
  Disconnect();
  if (loop_ != nullptr) pa_mainloop_free(loop_);
  loop_ = nullptr;
}

std::string PulseCapture::ServerError() const {
  return context_ != nullptr ? pa_strerror(pa_context_errno(context_)) : "no connection";
}

void PulseCapture::Connect() {
  if (loop_ == nullptr) loop_ = pa_mainloop_new();
  if (loop_ == nullptr) return;
  context_ = pa_context_new(pa_mainloop_get_api(loop_), "Vantrel-PC");
  if (context_ == nullptr) return;
  pa_context_set_state_callback(context_, &PulseCallbacks::OnContextState, this);
  link_ = Link::kConnecting;
  attemptStarted_ = Clock::now();
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) GoDown(ServerError());
}

void PulseCapture::Disconnect() {
  if (stream_ != nullptr) {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
}

void PulseCapture::ConnectStream() {
  if (stream_ != nullptr) {
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<std::uint32_t>(rate_), static_cast<std::uint8_t>(channels_)};
  pa_channel_map map;
  pa_channel_map_init_extend(&map, static_cast<unsigned>(channels_), PA_CHANNEL_MAP_DEFAULT);
  stream_ = pa_stream_new(context_, "Vantrel-PC capture", &spec, &map);
  if (stream_ == nullptr) {
    GoDown("cannot make a record stream: " + ServerError());
    return;
  }
  pa_stream_set_state_callback(stream_, &PulseCallbacks::OnStreamState, this);
  pa_stream_set_read_callback(stream_, &PulseCallbacks::OnStreamRead, this);
  pa_buffer_attr attr;
  std::memset(&attr, 0xFF, sizeof attr);  // (uint32_t)-1: the server's choice
  attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
  attr.maxlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBacklogUsec, &spec));
  // A named source is that source or nothing: the server must not move the
  // stream to another one when it goes away. The default input is left to
  // the server's routing, which follows the default.
  const bool byName = source_ != kDefaultSource;
  const char* device = byName ? source_.c_str() : nullptr;
  std::string monitor;
  if (source_ == kDefaultMonitor && !defaultSink_.empty()) {
    monitor = defaultSink_ + ".monitor";
    device = monitor.c_str();
  }
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | (byName ? PA_STREAM_DONT_MOVE : 0));
  if (pa_stream_connect_record(stream_, device, &attr, flags) < 0) GoDown("record stream refused: " + ServerError());
}

void PulseCallbacks::OnContextState(pa_context* context, void* self) {
  auto* me = static_cast<PulseCapture*>(self);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      pa_context_set_subscribe_callback(context, &PulseCallbacks::OnServerEvent, me);
      pa_operation_unref(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr));
      // The stream is made once the default output is known (the monitor
      // entry needs its name).
      pa_operation_unref(pa_context_get_server_info(context, &PulseCallbacks::OnServerInfo, me));
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      me->GoDown("sound server connection: " + me->ServerError());
      break;
    default:
      break;
  }
}

void PulseCallbacks::OnServerEvent(pa_context* context, pa_subscription_event_type_t facility, std::uint32_t,
                                   void* self) {
  if ((facility & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
  auto* me = static_cast<PulseCapture*>(self);
  if (me->source_ != kDefaultMonitor) return;
  pa_operation_unref(pa_context_get_server_info(context, &PulseCallbacks::OnServerInfo, me));
}

void PulseCallbacks::OnServerInfo(pa_context*, const pa_server_info* info, void* self) {
  auto* me = static_cast<PulseCapture*>(self);
  if (me->context_ == nullptr) return;
  const std::string sink = info != nullptr && info->default_sink_name != nullptr ? info->default_sink_name : "";
  if (me->stream_ != nullptr && sink == me->defaultSink_) return;
  if (me->stream_ != nullptr) LogInfo("pulse", "the default output is now \"" + sink + "\": following its monitor");
  me->defaultSink_ = sink;
  me->ConnectStream();
}

void PulseCallbacks::OnStreamState(pa_stream* stream, void* self) {
  auto* me = static_cast<PulseCapture*>(self);
  if (stream != me->stream_) return;
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY: {
      const char* device = pa_stream_get_device_name(stream);
      const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream);
      const pa_sample_spec* spec = pa_stream_get_sample_spec(stream);
      std::string fragment;
      if (attr != nullptr && spec != nullptr)
        fragment = ", fragments of " + std::to_string(pa_bytes_to_usec(attr->fragsize, spec) / 1000) + " ms";
      LogInfo("pulse", "recording from \"" + std::string(device != nullptr ? device : me->source_) + "\"" + fragment);
      // Once, for the log: what the server says it holds before we see it.
      pa_operation* op = pa_stream_update_timing_info(stream, &PulseCallbacks::OnTiming, me);
      if (op != nullptr) pa_operation_unref(op);
      me->link_ = PulseCapture::Link::kStreaming;
      me->lastData_ = PulseCapture::Clock::now();
      break;
    }
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      me->GoDown("source \"" + me->source_ + "\": " + me->ServerError());
      break;
    default:
      break;
  }
}

void PulseCallbacks::OnTiming(pa_stream* stream, int success, void*) {
  pa_usec_t usec = 0;
  int negative = 0;
  if (success != 0 && pa_stream_get_latency(stream, &usec, &negative) == 0)
    LogInfo("pulse", "the server's latency for this stream: " + std::string(negative != 0 ? "-" : "") +
                         std::to_string(usec / 1000) + " ms");
}

void PulseCallbacks::OnStreamRead(pa_stream* stream, std::size_t, void* self) {
  auto* me = static_cast<PulseCapture*>(self);
  const void* data = nullptr;
  std::size_t bytes = 0;
  while (pa_stream_readable_size(stream) > 0) {
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    if (me->pendingAt_ > 0 && me->pendingAt_ == me->pending_.size()) {
      me->pending_.clear();
      me->pendingAt_ = 0;
    }
    const auto* bytesIn = static_cast<const std::uint8_t*>(data);
    if (bytesIn != nullptr) {
      me->pending_.insert(me->pending_.end(), bytesIn, bytesIn + bytes);
    } else {
      me->pending_.insert(me->pending_.end(), bytes, 0);  // a hole in the recording
    }
    pa_stream_drop(stream);
    me->lastData_ = PulseCapture::Clock::now();
  }
  // Back once audio flows again, not merely once the stream is set up.
  me->ReportUp();
}

void PulseCapture::GoDown(const std::string& why) {
  if (link_ == Link::kDown) return;
  const bool wasStreaming = link_ == Link::kStreaming;
  link_ = Link::kDown;
  nextAttempt_ = Clock::now() + kRetryPause;
  // Silence takes over from the moment the input went away.
  silenceOrigin_ = Clock::now();
  silenceFrames_ = 0;
  if (wasStreaming || !everUp_) ReportDown(why);
  LogDebug("pulse", source_ + ": " + why);
}

void PulseCapture::ReportDown(const std::string& why) {
  if (reportedDown_) return;
  reportedDown_ = true;
  const std::string text = "Sound input lost (" + why + "): sending silence";
  LogWarn("pulse", text);
  PostNotice(true, text);
}

void PulseCapture::ReportUp() {
  everUp_ = true;
  if (!reportedDown_) return;
  reportedDown_ = false;
  const std::string text = "Sound input is back: pulse:" + source_;
  LogWarn("pulse", text);
  PostNotice(false, text);
}

void PulseCapture::Iterate(int timeoutMs) {
  if (loop_ == nullptr) {
    SleepUntil(Clock::now() + std::chrono::milliseconds(timeoutMs));
    return;
  }
  if (pa_mainloop_prepare(loop_, timeoutMs * 1000) < 0) return;
  if (pa_mainloop_poll(loop_) < 0) return;
  pa_mainloop_dispatch(loop_);
}

int PulseCapture::SilenceDue(int room) {
  const auto elapsed = std::chrono::duration<double>(Clock::now() - silenceOrigin_).count();
  const auto due = static_cast<std::int64_t>(elapsed * rate_) - silenceFrames_;
  const int frames = static_cast<int>(std::clamp<std::int64_t>(due, 0, room / frameBytes_));
  silenceFrames_ += frames;
  return frames * frameBytes_;
}

bool PulseCapture::FillBuffer(std::uint8_t* data, int bytes) {
  int done = 0;
  while (done < bytes) {
    if (StopRequested()) return false;
    // What the server already gave us goes first, whatever happened since.
    if (pendingAt_ < pending_.size()) {
      const int n = static_cast<int>(std::min<std::size_t>(pending_.size() - pendingAt_, bytes - done));
      std::memcpy(data + done, pending_.data() + pendingAt_, static_cast<std::size_t>(n));
      pendingAt_ += static_cast<std::size_t>(n);
      done += n;
      continue;
    }
    if (link_ == Link::kStreaming) {
      if (Clock::now() - lastData_ > kStallLimit) {
        GoDown("no audio from the source for a second");
        continue;
      }
      Iterate(kPollMs);
      continue;
    }
    // Away (or not there yet): silence at the real time pace, and a fresh
    // attempt now and then.
    const auto now = Clock::now();
    if (link_ == Link::kConnecting && now - attemptStarted_ > kAttemptLimit) {
      GoDown("the sound server does not answer");
    }
    if (link_ == Link::kDown && now >= nextAttempt_) {
      Disconnect();
      Connect();
    }
    const int zeros = SilenceDue(bytes - done);
    if (zeros > 0) {
      std::memset(data + done, 0, static_cast<std::size_t>(zeros));
      done += zeros;
      continue;
    }
    Iterate(kSilencePollMs);
  }
  return true;
}

}  // namespace vantrel
