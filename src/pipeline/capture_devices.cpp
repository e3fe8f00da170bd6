#include "pipeline/capture_devices.hpp"

#include <alsa/asoundlib.h>

#include <cstdlib>

#include "pipeline/alsa_capture.hpp"
#include "pipeline/tone_capture.hpp"

namespace vantrel {

namespace {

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

}  // namespace

std::vector<CaptureDeviceInfo> ListCaptureDevices() {
  std::vector<CaptureDeviceInfo> out;
  const auto hints = CaptureHints();
  for (const auto& h : hints) {
    if (h.name == "default") out.push_back({h.name, h.description + " (Default)"});
  }
  for (const auto& h : hints) {
    if (h.name != "default") out.push_back({h.name, h.description});
  }
  out.push_back({kToneDeviceName, "Test Tone (1 kHz, -18 dBFS)"});
  return out;
}

bool HasSoundInput() { return !CaptureHints().empty(); }

std::unique_ptr<CaptureDevice> CreateCaptureDevice(const std::string& name) {
  if (name == kToneDeviceName) return std::make_unique<ToneCapture>();
  return std::make_unique<AlsaCapture>(name);
}

}  // namespace vantrel
