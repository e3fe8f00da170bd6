/*
 * Shows the current audio mode as four texts in a panel. SetMode formats the texts through
 * MakeAudioModeTexts and stores them, and DrawContent paints them at fixed positions.
 */
#include "ui/audio_mode_display.hpp"

#include <QPainter>

#include "app/display_texts.hpp"

namespace vantrel {

CAudioModeDisplay::CAudioModeDisplay(QWidget* parent) : CMainDisplay(kPanelColour, parent) {
  SetPointFont(QStringLiteral("Verdana"), 80);
}

void CAudioModeDisplay::SetMode(int bitrate, int codec, bool voice, std::uint32_t sampleRate, int channelMode) {
  const AudioModeTexts texts = MakeAudioModeTexts(bitrate, codec, voice, static_cast<int>(sampleRate), channelMode);
  bitrate_ = QString::fromStdString(texts.bitrate);
  codec_ = QString::fromStdString(texts.codec);
  sampleRate_ = QString::fromStdString(texts.sampleRate);
  if (!texts.channelMode.empty()) channelMode_ = QString::fromStdString(texts.channelMode);  // others keep the last
  // Each new mode switches the texts to the live colour.
  SetTextColour(kLiveTextColour);
}

void CAudioModeDisplay::DrawContent(QPainter& painter) {
  // Bitrate and channel mode form the left column; sample rate and codec form the right.
  DrawTextAt(painter, 0, 2, bitrate_);
  DrawTextAt(painter, 0, 12, channelMode_);
  DrawTextAt(painter, 100, 2, sampleRate_);
  DrawTextAt(painter, 100, 12, codec_);
}

}  // namespace vantrel
