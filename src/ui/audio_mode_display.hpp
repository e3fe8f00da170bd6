#pragma once

#include <QString>
#include <cstdint>

#include "ui/main_display.hpp"

namespace vantrel {

// The audio format field: bitrate, channel mode, sample rate and codec in two
// columns. Main thread only.
class CAudioModeDisplay : public CMainDisplay {
  Q_OBJECT

 public:
  explicit CAudioModeDisplay(QWidget* parent = nullptr);

  // bitrate in bit/s; codec 1 = spectral band replication ("aacPlus"), else
  // AAC; sample rate in Hz; channel mode 1 mono, 2 stereo, 4 parametric stereo.
  void SetMode(int bitrate, int codec, bool voice, std::uint32_t sampleRate, int channelMode);

  const QString& BitrateText() const { return bitrate_; }
  const QString& ChannelText() const { return channelMode_; }
  const QString& SampleRateText() const { return sampleRate_; }
  const QString& CodecText() const { return codec_; }

 protected:
  void DrawContent(QPainter& painter) override;

 private:
  QString bitrate_ = QStringLiteral("kbps: ");
  QString channelMode_ = QStringLiteral("CHANNEL MODE");
  QString sampleRate_ = QStringLiteral("kHz: ");
  QString codec_ = QStringLiteral("CODEC");
};

}  // namespace vantrel
