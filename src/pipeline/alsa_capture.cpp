#include "pipeline/alsa_capture.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include "core/log.hpp"
#include "core/result_codes.hpp"

namespace vantrel {

namespace {

void DropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// Logs what ALSA said about a failed step of a device; true when rc failed.
bool Failed(int rc, const std::string& device, const char* step) {
  if (rc >= 0) return false;
  LogInfo("alsa", device + ": " + step + ": " + snd_strerror(rc));
  return true;
}

// Longest single wait of the capture thread; bounds how long Close() takes.
constexpr int kPollMs = 50;
}  // namespace

AlsaCapture::AlsaCapture(std::string pcmName) : pcmName_(std::move(pcmName)) { QuietLibraryMessages(); }

AlsaCapture::~AlsaCapture() { Close(); }

std::unique_ptr<snd_pcm_t, AlsaCapture::PcmCloser> AlsaCapture::OpenConfigured(const std::string& name,
                                                                               const PcmFormat& format, int inputBytes,
                                                                               int group) {
  snd_pcm_t* raw = nullptr;
  if (Failed(snd_pcm_open(&raw, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK), name, "open")) return nullptr;
  std::unique_ptr<snd_pcm_t, PcmCloser> pcm(raw);
  // A period of one delivery group (one buffer unless the session asked for
  // groups), so the capture thread wakes once per group, and a device buffer
  // of several groups, which leaves room for the session to be late now and
  // then.
  const auto frames = static_cast<snd_pcm_uframes_t>(inputBytes / (2 * format.channels));
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_uframes_t period = frames * static_cast<snd_pcm_uframes_t>(group);
  snd_pcm_uframes_t buffer = std::max(frames * 8, period * 4);
  if (Failed(snd_pcm_hw_params_any(pcm.get(), hw), name, "hardware parameters") ||
      Failed(snd_pcm_hw_params_set_access(pcm.get(), hw, SND_PCM_ACCESS_RW_INTERLEAVED), name, "interleaved access") ||
      Failed(snd_pcm_hw_params_set_format(pcm.get(), hw, SND_PCM_FORMAT_S16_LE), name, "16-bit samples") ||
      Failed(snd_pcm_hw_params_set_channels(pcm.get(), hw, format.channels), name,
             (std::to_string(format.channels) + " channels").c_str()) ||
      Failed(snd_pcm_hw_params_set_rate_resample(pcm.get(), hw, 1), name, "resampling") ||
      Failed(snd_pcm_hw_params_set_rate(pcm.get(), hw, format.samplesPerSec, 0), name,
             (std::to_string(format.samplesPerSec) + " Hz").c_str())) {
    return nullptr;
  }
  // Period and buffer sizes are wishes; the device picks what it can.
  snd_pcm_hw_params_set_period_size_near(pcm.get(), hw, &period, nullptr);
  snd_pcm_hw_params_set_buffer_size_near(pcm.get(), hw, &buffer);
  if (Failed(snd_pcm_hw_params(pcm.get(), hw), name, "apply parameters")) return nullptr;
  return pcm;
}

int AlsaCapture::OpenDevice(const PcmFormat& format, int inputBytes) {
  frameBytes_ = 2 * format.channels;
  auto pcm = OpenConfigured(pcmName_, format, inputBytes, DeliveryGroup());
  // A hardware device that cannot record the format itself gets ALSA's plug
  // layer in front, which converts rate, channels and sample format.
  if (!pcm && pcmName_.rfind("hw:", 0) == 0)
    pcm = OpenConfigured("plug" + pcmName_, format, inputBytes, DeliveryGroup());
  if (!pcm) return kErrSoundOpen;
  if (Failed(snd_pcm_prepare(pcm.get()), pcmName_, "prepare")) return kErrSoundPrepare;
  pcm_ = std::move(pcm);
  return 0;
}

int AlsaCapture::StartDevice() {
  if (!pcm_) return kErrSoundStart;
  const int rc = snd_pcm_start(pcm_.get());
  // Some plugins start on the first read and refuse an explicit start.
  if (rc == -EBADFD) return 0;
  return Failed(rc, pcmName_, "start") ? kErrSoundStart : 0;
}

bool AlsaCapture::FillBuffer(std::uint8_t* data, int bytes) {
  int done = 0;
  while (done < bytes) {
    if (StopRequested()) return false;
    const auto want = static_cast<snd_pcm_uframes_t>((bytes - done) / frameBytes_);
    const snd_pcm_sframes_t got = snd_pcm_readi(pcm_.get(), data + done, want);
    if (got > 0) {
      done += static_cast<int>(got) * frameBytes_;
      continue;
    }
    if (got == -EAGAIN || got == 0) {
      const int w = snd_pcm_wait(pcm_.get(), kPollMs);
      if (w >= 0) continue;
      if (Failed(snd_pcm_recover(pcm_.get(), w, 1), pcmName_, "recover after wait")) return false;
      CountOverrun();
      continue;
    }
    if (got == -EPIPE) CountOverrun();
    if (got != -EPIPE) LogDebug("alsa", pcmName_ + ": read: " + snd_strerror(static_cast<int>(got)));
    if (Failed(snd_pcm_recover(pcm_.get(), static_cast<int>(got), 1), pcmName_, "recover after read")) return false;
    if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_.get());
  }
  return true;
}

void AlsaCapture::CloseDevice() {
  if (pcm_) snd_pcm_drop(pcm_.get());
  pcm_.reset();
}

void AlsaCapture::QuietLibraryMessages() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(DropAlsaMessage); });
}

}  // namespace vantrel
