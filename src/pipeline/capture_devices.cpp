#include "pipeline/capture_devices.hpp"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "pipeline/alsa_capture.hpp"
#include "pipeline/pulse_capture.hpp"
#include "pipeline/pulse_sources.hpp"
#include "pipeline/tone_capture.hpp"

namespace vantrel {

namespace {

constexpr const char* kToneLabel = "Test Tone (1 kHz, -18 dBFS)";

struct Hint {
  std::string name;
  std::string description;
};

std::string TakeHintText(void* hint, const char* id) {
  char* raw = snd_device_name_get_hint(hint, id);
  std::string text = raw ? raw : "";
  std::free(raw);
  return text;
}

// ALSA's PCM hints that can capture. "null" is left out: it yields silence
// and is no sound input.
std::vector<Hint> CaptureHints() {
  std::vector<Hint> out;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return out;
  for (void** h = hints; *h; ++h) {
    const std::string name = TakeHintText(*h, "NAME");
    const std::string ioid = TakeHintText(*h, "IOID");
    if (name.empty() || name == "null" || (!ioid.empty() && ioid != "Input")) continue;
    std::string description = TakeHintText(*h, "DESC");
    // Descriptions span lines ("HDA Intel PCH, ALC892 Analog\nFront speakers").
    for (auto& ch : description) {
      if (ch == '\n') ch = ' ';
    }
    out.push_back({name, description.empty() ? name : description});
  }
  snd_device_name_free_hint(hints);
  return out;
}

// A card with a capture PCM, or a "default" that opens for capture: sound
// servers (PulseAudio, PipeWire) show no cards but provide the latter.
bool AnyCaptureDevice() {
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    snd_ctl_t* raw = nullptr;
    if (snd_ctl_open(&raw, ("hw:" + std::to_string(card)).c_str(), 0) < 0) continue;
    std::unique_ptr<snd_ctl_t, int (*)(snd_ctl_t*)> ctl(raw, snd_ctl_close);
    snd_pcm_info_t* info = nullptr;
    snd_pcm_info_alloca(&info);
    int device = -1;
    while (snd_ctl_pcm_next_device(ctl.get(), &device) == 0 && device >= 0) {
      snd_pcm_info_set_device(info, static_cast<unsigned>(device));
      snd_pcm_info_set_subdevice(info, 0);
      snd_pcm_info_set_stream(info, SND_PCM_STREAM_CAPTURE);
      if (snd_ctl_pcm_info(ctl.get(), info) >= 0) return true;
    }
  }
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) return false;
  snd_pcm_close(pcm);
  return true;
}

// The sound server's entries: the two that follow its defaults, then its
// sources. Empty without a server.
std::vector<CaptureDeviceInfo> PulseEntries() {
  std::vector<CaptureDeviceInfo> out;
  const auto sources = ListPulseSources();
  if (!sources) return out;
  out.push_back({kPulseDefaultMonitor, "What this computer plays"});
  out.push_back({kPulseDefaultSource, "Default input"});
  for (const auto& s : *sources) out.push_back({kPulsePrefix + s.name, s.description});
  return out;
}

bool IsPulseName(const std::string& name) { return name.rfind(kPulsePrefix, 0) == 0; }

}  // namespace

std::vector<CaptureDeviceInfo> ListCaptureDevices() {
  AlsaCapture::QuietLibraryMessages();
  std::vector<CaptureDeviceInfo> out;
  const auto pulse = PulseEntries();
  // Without any input ALSA still lists its configured names, none of which
  // would record anything; they are left out then.
  if (!AnyCaptureDevice()) {
    out = pulse;
    out.push_back({kToneDeviceName, kToneLabel});
    return out;
  }
  const auto hints = CaptureHints();
  // ALSA always has a "default"; its configuration may just not describe it.
  out.push_back({"default", "Default Audio Device (Default)"});
  for (const auto& h : hints) {
    if (h.name == "default") out.front().label = h.description + " (Default)";
  }
  for (const auto& h : hints) {
    if (h.name != "default") out.push_back({h.name, h.description});
  }
  // After ALSA's devices, so their positions stay what they were.
  out.insert(out.end(), pulse.begin(), pulse.end());
  out.push_back({kToneDeviceName, kToneLabel});
  return out;
}

bool HasSoundInput() {
  AlsaCapture::QuietLibraryMessages();
  if (AnyCaptureDevice()) return true;
  const auto sources = ListPulseSources();
  return sources && !sources->empty();
}

bool CaptureInputExists(const std::string& name) {
  if (name == kToneDeviceName) return true;
  if (IsPulseName(name)) {
    const auto sources = ListPulseSources();
    if (!sources) return false;
    if (name == kPulseDefaultMonitor || name == kPulseDefaultSource) return true;
    for (const auto& s : *sources) {
      if (kPulsePrefix + s.name == name) return true;
    }
    return false;
  }
  AlsaCapture::QuietLibraryMessages();
  // A device ALSA lists counts even when it does not open now (busy, or
  // gone since): opening it then fails the stream with its own error.
  for (const auto& h : CaptureHints()) {
    if (h.name == name) return true;
  }
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) return false;
  snd_pcm_close(pcm);
  return true;
}

std::unique_ptr<CaptureDevice> CreateCaptureDevice(const std::string& name) {
  if (name == kToneDeviceName) return std::make_unique<ToneCapture>();
  if (IsPulseName(name))
    return std::make_unique<PulseCapture>(name.substr(std::char_traits<char>::length(kPulsePrefix)));
  return std::make_unique<AlsaCapture>(name);
}

}  // namespace vantrel
