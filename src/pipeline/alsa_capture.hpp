#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "pipeline/capture_device.hpp"

namespace vantrel {

// Capture from an ALSA PCM ("default", "hw:1,0", "plughw:1,0", or any PCM the
// ALSA configuration defines). 16-bit interleaved at the session's rate and
// channel count; ALSA's plug layer converts when the hardware cannot. Reads
// are non-blocking with bounded waits so a stop request ends them quickly;
// overruns are recovered and counted, not fatal.
// Session thread: Open/Start/Close; capture thread: FillBuffer.
class AlsaCapture : public CaptureDevice {
 public:
  // ALSA prints its own diagnostics on stderr (a machine without a sound card
  // gets a screenful from merely probing "default"); every failure reaches the
  // operator as a result code instead, so the library is kept quiet. Any
  // thread, idempotent.
  static void QuietLibraryMessages();

 public:
  explicit AlsaCapture(std::string pcmName);
  ~AlsaCapture() override;

  const std::string& PcmName() const { return pcmName_; }

 protected:
  int OpenDevice(const PcmFormat& format, int inputBytes) override;
  int StartDevice() override;
  bool FillBuffer(std::uint8_t* data, int bytes) override;
  void CloseDevice() override;

 private:
  struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
  };

  static std::unique_ptr<snd_pcm_t, PcmCloser> OpenConfigured(const std::string& name, const PcmFormat& format,
                                                              int inputBytes, int group);

  std::string pcmName_;
  std::unique_ptr<snd_pcm_t, PcmCloser> pcm_;
  int frameBytes_ = 0;
};

}  // namespace vantrel
