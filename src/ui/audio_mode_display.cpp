#include "ui/audio_mode_display.hpp"

#include <QPainter>

namespace vantrel {

CAudioModeDisplay::CAudioModeDisplay(QWidget* parent) : CMainDisplay(kPanelColour, parent) {
  SetPointFont(QStringLiteral("Verdana"), 80);
}

void CAudioModeDisplay::SetMode(int bitrate, int codec, bool voice, std::uint32_t sampleRate, int channelMode) {
  bitrate_ = QStringLiteral("kbps: %1").arg(bitrate / 1000);
  codec_ = codec == 1 ? QStringLiteral("aacPlus") : QStringLiteral("AAC");
  if (voice) codec_ += QStringLiteral(" (v)");
  sampleRate_ = QStringLiteral("kHz: %1").arg(sampleRate * 0.001, 0, 'f', 1);
  switch (channelMode) {
    case 1:
      channelMode_ = QStringLiteral("MONO");
      break;
    case 2:
      channelMode_ = QStringLiteral("STEREO");
      break;
    case 4:
      channelMode_ = QStringLiteral("STEREO V2");
      break;
    default:
      break;
  }
  SetTextColour(kLiveTextColour);
}

void CAudioModeDisplay::DrawContent(QPainter& painter) {
  DrawTextAt(painter, 0, 2, bitrate_);
  DrawTextAt(painter, 0, 12, channelMode_);
  DrawTextAt(painter, 100, 2, sampleRate_);
  DrawTextAt(painter, 100, 12, codec_);
}

}  // namespace vantrel
